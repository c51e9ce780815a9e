// The stub's run from its command line to its exit code, on the platform it is handed.
#pragma once

#include "driver/cleanup.h"
#include "driver/command_line.h"
#include "driver/deployment_log.h"
#include "driver/environment.h"
#include "driver/launcher.h"
#include "driver/run_directory.h"
#include "payload/resource_stream.h"
#include "report/ansi_decoder.h"
#include "report/messages.h"
#include "report/system_errors.h"
#include "ui/progress_dialog.h"

/// The operating system as the run sees it.
struct Platform {
  const ResourceFinder& resources;
  MessageChannels& channels;
  EnvironmentExpander& environment;
  const AnsiDecoder& ansi;
  ProgressWindowFactory& progressWindows;
  ProcessStarter& processes;
  DirectoryCreator& directories;
  TreeRemover& remover;
  RunRecords& records;
  Sleeper& sleeper;
  const SystemErrors& systemErrors;
  LogFiles& logFiles;
  Clock& clock;
};

/// Runs the stub on its argument text and returns the exit code. Every std::exception ends in
/// the "Unexpected error" report. A package whose options ask for an unattended run, or one of
/// whose quiet switches the argument text holds, opens no window and shows no box but the help:
/// their texts go to the debugger channel. A package with a log path appends to that log,
/// attended or not: first the package and the arguments, then each file extracted, each box, each
/// start of the setup, its end, a cancel, a failed cleanup and, last, the exit code.
int runStub(Platform& platform, const std::wstring& argumentText);
