// The settings of a package's SFXOPTIONS resource, one row each: what the stub reads and sfxpack
// writes, and how sfxpack takes, lists and explains it. Every reader of the rows expands only the
// columns it needs, so the stub carries none of sfxpack's texts; a new setting is one row here
// (and its name in package_option_names.h, which the resource compiler reads).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// A setting that is on or off, written as its on word and read as either word.
struct OnOffValue {
  const char16_t* on;
  const char16_t* off;
};
/// A text setting: any value but an empty one, the empty text meaning none.
struct TextValue {};
/// A decimal number of least to most, with no more digits than most has; 0 meaning none.
struct NumberValue {
  unsigned least;
  unsigned most;
};
/// Words on one line, separated by blanks or tabs; given to sfxpack one at a time.
struct WordsValue {};

/// Most threads a package may ask for.
inline constexpr unsigned maxPackageThreads = 64;

// SFX_PACKAGE_OPTIONS(ROW) calls ROW once per setting, in the order sfxpack writes them:
//   ROW(name, field, value, option, valueName, label, jsonKey, help)
// name: the SFXOPTIONS line's name; field: the PackageOptions member it sets; value: one of the
// value kinds above, its bounds given; option: sfxpack create's option and the name of its value
// (nullptr for a flag) with its help, lines broken as --help shows them; label: list's name for
// it; jsonKey: list --json's.
#define SFX_PACKAGE_OPTIONS(ROW)                                                                  \
  ROW("unattended", unattended, (OnOffValue{u"1", u"0"}), "--unattended", nullptr, "unattended",  \
      "unattended",                                                                               \
      "for deployment with nobody at the screen: the package opens no window\n"                   \
      "and shows no message box but its --? help, sends their texts to the\n"                     \
      "debugger channel instead, and tells the outcome by its exit code")                         \
  ROW("setup-args", setupArguments, TextValue{}, "--setup-args", "TEXT", "setup arguments",       \
      "setupArguments",                                                                           \
      "arguments the launch file always gets, before those the package is\n"                      \
      "started with (for example /S or /qn); %VAR% references are expanded\n"                     \
      "on the user's machine, SFX_PACKAGE (the package's path) and\n"                             \
      "SFX_PACKAGE_DIR (its folder) among them; the stub must list setup-args")                   \
  ROW("title", title, TextValue{}, "--title", "TEXT", "title", "title",                           \
      "the progress window's caption (default: the --product-name, else\n"                        \
      "\"Extracting files\"); the stub must list title")                                          \
  ROW("log", logPath, TextValue{}, "--log", "PATH", "log", "log",                                 \
      "a deployment log the package appends to, attended or not: a line for\n"                    \
      "each file extracted, each message box, the setup's start and end,\n"                       \
      "and the exit code; %VAR% references are expanded on the user's\n"                          \
      "machine, as for --target-dir, and the path must be absolute once\n"                        \
      "they are (%Temp%\\x.log, C:\\logs\\x.log, \\\\server\\share\\x.log);\n"                    \
      "never inside the target directory nor a directory it lies in; the\n"                       \
      "stub must list log")                                                                       \
  ROW("threads", threads, (NumberValue{1, maxPackageThreads}), "--threads", "N", "threads",       \
      "threads",                                                                                  \
      "threads the package extracts on, 1 to 64 (default: the stub's own,\n"                      \
      "4); never more than the user's logical processors or the files; the\n"                     \
      "stub must list threads")                                                                   \
  ROW("quiet-switches", quietSwitches, WordsValue{}, "--quiet-switch", "TOKEN", "quiet switches", \
      "quietSwitches",                                                                            \
      "an argument that, given to the package as a whole argument (of any\n"                      \
      "ASCII case), makes that run unattended as --unattended does; the\n"                        \
      "setup still gets it; given once per switch (for example /S, /quiet,\n"                     \
      "/qn); the stub must list quiet-switches")                                                  \
  ROW("wait", waitForChildren, (OnOffValue{u"tree", u"setup"}), "--wait-for-children", nullptr,   \
      "wait for children", "waitForChildren",                                                     \
      "wait, before the cleanup, until every process the setup started has\n"                     \
      "ended too, not only the setup (for a setup that starts a child and\n"                      \
      "returns); a setup that starts the installed program keeps the package\n"                   \
      "waiting until that program ends; the stub must list wait")
