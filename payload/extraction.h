// Extraction of payload files: one SFXFILE resource inflated into a file on disk, and a whole
// file table below a target directory with every safety rule, for the stub's run and sfxpack.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "payload/file_aliases.h"
#include "payload/file_names.h"
#include "payload/file_sizes.h"
#include "payload/resource_stream.h"

class MessageChannels;

/// Most bytes copied from the inflating stream to the file in one step.
inline constexpr std::streamsize extractionCopySize = 64 * 1024;

/// Removes whatever stands at path, a link itself rather than its target; nothing when nothing
/// is there. Throws FileError when it cannot be removed (a file in use, a full directory).
void clearDestination(const boost::filesystem::path& path);

/// Writes the inflated content of the SFXFILE resource with that ID (its low 16 bits select it)
/// to destination, replacing what stands there. False, with a debugger text and nothing touched,
/// when there is no such resource; any other failure throws.
bool extractFile(const ResourceFinder& resources, MessageChannels& channels,
                 std::uint32_t resourceId, const boost::filesystem::path& destination);

/// What the extraction of a file table tells its caller as it goes. Every call comes on the
/// thread that called extractFileTable, never on a worker.
class ExtractionProgress {
 public:
  virtual ~ExtractionProgress() = default;
  /// Every name passed its checks and nothing has been written yet; count files follow, which
  /// measure total: their original bytes when the sizes are known, else their compressed bytes.
  virtual void begin(unsigned count, std::uint64_t total) = 0;
  /// Where the extraction stands: finished files are complete (not necessarily the first ones),
  /// done of the total is behind (never more than the files finished and those being written
  /// measure, and never less than at the call before). Comes once before the first file, then
  /// every extractionReportInterval while files are written, and once at the end; false asks
  /// to cancel: no further file is handed out and the files being written are abandoned.
  virtual bool report(unsigned finished, std::uint64_t done) = 0;
  /// File number (from 1) is complete on disk at destination and stays there, as does every file
  /// before it: told in table order, once for each such file, before the report that counts it.
  virtual void fileFinished(unsigned number, const boost::filesystem::path& destination) = 0;
};

/// How often the extraction reports its progress while files are written: the window's
/// thread looks at its queue this often, and no more often, however small the files.
inline constexpr unsigned extractionReportIntervalMilliseconds = 15;

/// Threads the stub extracts on when its package asks for no number.
inline constexpr unsigned defaultExtractionThreads = 4;

/// The threads an extraction runs on: requested (0 for the default), but never more than the
/// logical processors or the files, and at least one.
unsigned extractionThreadCount(unsigned requested, unsigned processors, std::size_t files);

/// How the extraction of a file table ended; the entry is the refused, missing or failed one.
struct TableExtraction {
  /// unexpectedError is an exception none of the others names, taken on a worker; it is never
  /// returned: the extraction rethrows that exception on the calling thread instead.
  enum class Outcome {
    complete,
    cancelled,
    refusedName,
    missingResource,
    writeFailed,
    damaged,
    unexpectedError
  };
  Outcome outcome = Outcome::complete;
  std::uint32_t resourceId = 0;
  /// The entry's destination: the target directory joined with its name.
  boost::filesystem::path destination;
  /// Why the entry's name was refused (Outcome::refusedName only).
  RefusedName refusal{};
  /// The system's error and the file or directory it arose on (Outcome::writeFailed only).
  boost::system::error_code error{};
  boost::filesystem::path failedPath{};
  /// What is wrong with the entry's compressed data (Outcome::damaged only).
  std::string damage{};
};

/// What is wrong with compressed data that the inflating stream refused, in plain words.
std::string describeDamage(const std::exception& error);

/// Extracts every file of the table below target, an existing directory. First every name is
/// judged, so a table with one refused name writes nothing. Then the parent directories of every
/// entry are made inside target, in table order (a link standing in place of one is removed,
/// never followed), and held where the platform can hold them. Then threads workers each take
/// the next entry in ascending ID order, remove whatever stands at its destination and inflate
/// its resource there, while the calling thread reports the progress. A missing resource, a file
/// or directory that cannot be made or written, and damaged compressed data end the extraction
/// with that outcome; anything else throws. Whatever the threads, what stays on disk is what one
/// thread would leave: the files before the one that failed, or, on a cancel, before the first
/// that was not complete (a file written after it is removed again, and the directories made
/// for such files only); of several failures the first in table order is the one returned. The
/// progress is measured by sizes (one for each file) when given, else by the compressed bytes
/// the inflating stream has taken.
///
/// aliases follow the files in table order and are written as files are, each with its ID's
/// content: counted, judged, reported and removed again like any file, a failure of its stream
/// the first failure of the file it shares, which comes before it.
TableExtraction extractFileTable(const ResourceFinder& resources, MessageChannels& channels,
                                 const boost::filesystem::path& target,
                                 const std::map<std::uint32_t, std::wstring>& files,
                                 ExtractionProgress& progress, const FileSizes* sizes = nullptr,
                                 unsigned threads = 1, const FileAliases& aliases = {});
