// Every text the stub shows or emits, in one table with caption, box style and exit code, the
// one formatting rule they share, and the channels (message boxes, debug output) that carry them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace boost {
namespace filesystem {
class path;
}
namespace system {
class error_code;
}
}  // namespace boost

/// The values the stub's process ends with.
enum ExitCode : int {
  exitCompleted = 0,
  exitCancelled = 1,
  exitReportedFailure = 2,
  exitUnexpectedError = 3,
  exitCleanupFailed = 4,
};

/// What each of the stub's own exit codes means, as the README's table and sfxpack's manual page
/// tell it. Beyond these, a package that ran its setup ends with the setup's exit code.
struct ExitCodeMeaning {
  ExitCode code;
  const char* meaning;
};
inline constexpr ExitCodeMeaning exitCodeMeanings[] = {
    {exitCompleted, "help shown, or extract mode completed"},
    {exitCancelled,
     "the user cancelled the extraction (nothing was started; in normal mode the run's directory "
     "is removed)"},
    {exitReportedFailure,
     "a reported failure: not configured; the target not absolute once expanded, not a "
     "directory, too long, a name Windows makes no folder of, or no directory of its own (or a "
     "missing parent) could be created there; a file not extracted (its resource missing, its "
     "data damaged, or the file not writable: a full disk, denied access); the setup arguments "
     "not expanded; the setup not started"},
    {exitUnexpectedError, "an unexpected error, shown in the \"Unexpected error\" box"},
    {exitCleanupFailed,
     "the cleanup after the inner setup (or after a cancel) failed after 10 seconds of attempts, "
     "whatever the setup returned"},
};
/// The last row of that table: normal mode, once the setup has ended.
inline constexpr const char* setupExitCodeMeaning =
    "normal mode, once the inner setup has ended and its directory is removed: the setup's own "
    "exit code (msiexec's for an .msi or .msp), which may be any value, 0 to 4 included; 0 when "
    "the elevation prompt's start gives no process to ask";

/// Message box styles as the system numbers them (MB_OK is 0).
enum class BoxStyle : unsigned { error = 0x10, information = 0x40 };

/// A wide message box: caption, format text (%s and %d only), style, and the exit code that
/// follows.
struct BoxMessage {
  const wchar_t* caption;
  const wchar_t* format;
  BoxStyle style;
  ExitCode exitCode;
};

/// A narrow message box whose text comes from elsewhere (the help, an exception's message).
struct NarrowBoxMessage {
  const char* caption;
  BoxStyle style;
  ExitCode exitCode;
};

namespace message {

inline constexpr NarrowBoxMessage help{"Command-line options", BoxStyle::information,
                                       exitCompleted};
inline constexpr const wchar_t* missingConfigurationDebug =
    L"Stub has not been configured; could not find embedded %s resource.\n";
inline constexpr BoxMessage notConfigured{L"Self-extractor not configured",
                                          L"This self-extractor has not been configured.",
                                          BoxStyle::error, exitReportedFailure};
inline constexpr BoxMessage noTargetDirectory{
    L"Self-extractor not configured",
    L"This self-extractor has not been configured correctly (target directory was not "
    L"specified).",
    BoxStyle::error, exitReportedFailure};
/// Arguments: the configured target directory (wide string), the system error code.
inline constexpr BoxMessage targetNotExpanded{
    L"Unable to extract files", L"The target directory '%s' could not be expanded (error %d).",
    BoxStyle::error, exitReportedFailure};
/// Arguments: the configured target directory (wide string), the system error code and its
/// message. Shown when the directory and every numbered name beside it already exist.
inline constexpr BoxMessage targetNotCreated{
    L"Unable to extract files", L"The target directory '%s' could not be created (error %d - %s).",
    BoxStyle::error, exitReportedFailure};
/// Arguments: the directory (wide string), the system error code and its message. Shown when a
/// directory on the way to the target, or the target itself, cannot be created.
inline constexpr BoxMessage directoryNotCreated{
    L"Unable to extract files", L"The directory '%s' could not be created (error %d - %s).",
    BoxStyle::error, exitReportedFailure};
/// Arguments: the target directory as expanded (wide string), why it is not absolute (the text
/// the packager's judgement of targets gives). A reference the user's machine does not define
/// stays as it was written, which leaves the path relative.
inline constexpr BoxMessage targetNotAbsolute{
    L"Unable to extract files", L"The target directory '%s' is not an absolute path (%s).",
    BoxStyle::error, exitReportedFailure};
/// Arguments: the target directory (wide string), its length, the longest it may be.
inline constexpr BoxMessage targetTooLong{
    L"Unable to extract files",
    L"The target directory '%s' is too long (%d characters; at most %d).", BoxStyle::error,
    exitReportedFailure};
/// Arguments: the configured target directory (wide string), its component Windows makes no
/// folder of (wide string). Shown before anything is made.
inline constexpr BoxMessage targetNotMakable{
    L"Unable to extract files",
    L"The target directory '%s' cannot be created: Windows makes no folder named '%s'.",
    BoxStyle::error, exitReportedFailure};
/// Argument: the target directory in use (wide string).
inline constexpr BoxMessage targetNotDirectory{
    L"Unable to extract files", L"The target directory '%s' exists, but is not a directory.",
    BoxStyle::error, exitReportedFailure};
/// Arguments: the target directory (wide string), the bytes the payload needs and the bytes
/// free, each as formatByteSize writes it.
inline constexpr BoxMessage notEnoughSpace{
    L"Unable to extract files", L"There is not enough space on '%s' (%s needed, %s free).",
    BoxStyle::error, exitReportedFailure};
/// Arguments: the file's number counted from 1, the number of files.
inline constexpr const wchar_t* extractingFileStatus = L"Extracting file %d of %d...";
/// Arguments: the resource ID, the destination (path, quoted).
inline constexpr const wchar_t* missingPayloadDebug =
    L"Cannot extract file with resource ID %d to '%s' (no resource exists with the specified "
    L"ID)\n.";
/// Arguments: the destination's full path (wide string), the resource ID.
inline constexpr BoxMessage extractFailed{L"Unable to extract file",
                                          L"Failed to extract file '%s' with resource ID %d.",
                                          BoxStyle::error, exitReportedFailure};
/// Arguments: the destination's full path (wide string), the resource ID, the system error code
/// and its message. A file that cannot be created or written (a full disk, denied access).
inline constexpr BoxMessage extractWriteFailed{
    L"Unable to extract file", L"Failed to extract file '%s' with resource ID %d (error %d - %s).",
    BoxStyle::error, exitReportedFailure};
/// Arguments: the destination's full path (wide string), the resource ID, what is wrong with the
/// file's compressed data.
inline constexpr BoxMessage extractDamaged{
    L"Unable to extract file",
    L"Failed to extract file '%s' with resource ID %d (the package is damaged: %s).",
    BoxStyle::error, exitReportedFailure};
inline constexpr const wchar_t* extractionCompleteStatus = L"Extraction complete.";
inline constexpr const wchar_t* cancelledStatus = L"Cancelled.";
/// The status line while a run removes what a killed run left, before its own extraction.
inline constexpr const wchar_t* reclaimingStatus = L"Removing files left by an earlier run...";
/// Argument: the target directory in use (wide string).
inline constexpr BoxMessage extractedTo{L"Extraction complete", L"All files extracted to '%s'.",
                                        BoxStyle::information, exitCompleted};
/// Arguments: the package's setup arguments as stored, the system error code.
inline constexpr BoxMessage setupArgumentsNotExpanded{
    L"Unable to launch application.", L"The setup arguments '%s' could not be expanded (error %d).",
    BoxStyle::error, exitReportedFailure};
/// Arguments: the launch path (path, quoted), the system error code and its message.
inline constexpr BoxMessage launchFailed{L"Unable to launch application.",
                                         L"Failed to launch '%s' (error %d - %s).", BoxStyle::error,
                                         exitReportedFailure};
/// Arguments: the started program (path, quoted), the system error code of the failed wait or
/// exit code read, and its message.
inline constexpr BoxMessage waitFailed{L"Unable to launch application.",
                                       L"Failed to wait for '%s' (error %d - %s).", BoxStyle::error,
                                       exitReportedFailure};
/// Arguments: the file or directory that could not be removed (path, quoted), the system error
/// code and its message.
inline constexpr BoxMessage cleanupFailed{L"Unable to clean up installation files.",
                                          L"Failed to clean up file '%s' (error %d - %s).",
                                          BoxStyle::error, exitCleanupFailed};
inline constexpr NarrowBoxMessage unexpectedError{"Unexpected error", BoxStyle::error,
                                                  exitUnexpectedError};
/// The unexpected error's text when the exception carries none.
inline constexpr const char* unexpectedErrorWithoutText =
    "An error occurred that carries no description.";

/// Debugger texts about the deployment log, each told once; the run goes on as without a log.
/// Arguments: the log path as the package gives it, the system error code.
inline constexpr const wchar_t* logNotExpanded =
    L"The log file '%s' could not be expanded (error %d); nothing is logged.\n";
/// Arguments: the log file, the system error code and its message.
inline constexpr const wchar_t* logNotOpened =
    L"The log file '%s' could not be opened (error %d - %s); nothing is logged.\n";
/// Arguments: the log file, the folder on its way that could not be made, the system error code
/// and its message.
inline constexpr const wchar_t* logFolderNotCreated =
    L"The log file '%s' could not be opened: its folder '%s' could not be created (error %d - "
    L"%s); nothing is logged.\n";
/// Argument: the log file.
inline constexpr const wchar_t* logIsReparsePoint =
    L"The log file '%s' is refused: it is a link (a reparse point); nothing is logged.\n";
/// Arguments: the log file, its number of hard links.
inline constexpr const wchar_t* logIsHardLinked =
    L"The log file '%s' is refused: it has %d hard links; nothing is logged.\n";
/// Arguments: the log file, the path the system reached it by.
inline constexpr const wchar_t* logReachedElsewhere =
    L"The log file '%s' is refused: a link in a folder above it leads to '%s'; nothing is "
    L"logged.\n";
/// Argument: the log file.
inline constexpr const wchar_t* logExtractedThere =
    L"The log file '%s' is refused: it stands where the package extracts its files; nothing is "
    L"logged.\n";
/// Arguments: the log file, the milliseconds waited for its lock in all.
inline constexpr const wchar_t* logLockedByOther =
    L"The log file '%s' stayed locked by another program for %d ms; nothing more is logged.\n";
/// Arguments: the log file, the system error code and its message.
inline constexpr const wchar_t* logNotWritten =
    L"The log file '%s' could not be written (error %d - %s); nothing more is logged.\n";

/// Texts of the errors thrown for an output file or directory that cannot be looked at, created,
/// written or removed; the FileError adds the cause and the quoted path.
inline constexpr const char* cannotCreateFile = "Cannot create the file";
inline constexpr const char* cannotWriteFile = "Cannot write the file";
inline constexpr const char* cannotExamineEntry = "Cannot look at";
inline constexpr const char* cannotCreateDirectory = "Cannot create the directory";
inline constexpr const char* cannotRemoveEntry = "Cannot remove";

}  // namespace message

/// A size as a person reads it: bytes below 1 KB, else one decimal of KB, MB, GB or TB (of 1024
/// each), rounded up when roundUp (what is needed) and down otherwise (what is free), so a
/// shortfall never reads as two equal figures.
std::wstring formatByteSize(std::uint64_t bytes, bool roundUp);

/// Widens narrow text one byte at a time: each byte becomes the character with the same code.
std::wstring widenBytes(std::string_view text);

/// A format text that does not fit its arguments: a fault of the program, never of its input.
class FormatError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
/// A `%` followed by neither `s`, `d` nor `%`, or ending the text.
class BadFormatString final : public FormatError {
 public:
  using FormatError::FormatError;
};
/// Fewer arguments than directives.
class TooFewFormatArguments final : public FormatError {
 public:
  using FormatError::FormatError;
};
/// More arguments than directives.
class TooManyFormatArguments final : public FormatError {
 public:
  using FormatError::FormatError;
};

/// A path as the stub shows it: in double quotes, each `"` and `&` inside with a `&` before it,
/// so that the quoting round-trips.
std::wstring quotedPath(const std::wstring& path);

/// Fills a format text with arguments already written: each `%s` or `%d` takes the next one,
/// `%%` is a percent sign. Throws a FormatError on a mismatch.
std::wstring fillFormat(const wchar_t* format, const std::wstring* arguments, std::size_t count);

/// An argument as the formatter writes it: narrow text widened byte by byte (a locale would
/// lose every byte above 127), a number in decimal with its sign and no grouping, a path quoted,
/// an error code as category:value.
inline std::wstring formatArgument(const std::wstring& text) { return text; }
inline std::wstring formatArgument(const wchar_t* text) { return text; }
inline std::wstring formatArgument(const char* text) { return widenBytes(text); }
inline std::wstring formatArgument(const std::string& text) { return widenBytes(text); }
inline std::wstring formatArgument(std::string_view text) { return widenBytes(text); }
template <typename Number,
          std::enable_if_t<std::is_integral_v<Number> || std::is_enum_v<Number>, int> = 0>
std::wstring formatArgument(Number number) {
  if constexpr (std::is_enum_v<Number>) {
    return formatArgument(static_cast<std::underlying_type_t<Number>>(number));
  } else if constexpr (std::is_same_v<Number, wchar_t>) {
    return std::wstring(1, number);
  } else if constexpr (std::is_same_v<Number, char>) {
    return widenBytes(std::string_view(&number, 1));
  } else if constexpr (std::is_signed_v<Number>) {
    return std::to_wstring(static_cast<long long>(number));
  } else {
    return std::to_wstring(static_cast<unsigned long long>(number));
  }
}
// Templates, so that only a caller that passes one needs the Boost type complete.
template <typename Path, std::enable_if_t<std::is_same_v<Path, boost::filesystem::path>, int> = 0>
std::wstring formatArgument(const Path& path) {
  return quotedPath(path.wstring());
}
template <typename Code, std::enable_if_t<std::is_same_v<Code, boost::system::error_code>, int> = 0>
std::wstring formatArgument(const Code& code) {
  return widenBytes(code.category().name()) + L":" + formatArgument(code.value());
}

/// Fills a format text: each directive takes the next argument, written by formatArgument of
/// its type. Throws a FormatError on a mismatch.
template <typename... Args>
std::wstring formatMessage(const wchar_t* format, const Args&... args) {
  const std::wstring written[sizeof...(Args) + 1] = {formatArgument(args)..., std::wstring()};
  return fillFormat(format, written, sizeof...(Args));
}

/// Where the stub's texts go. Boxes have no owner window and one OK button; answers are ignored.
class MessageChannels {
 public:
  virtual ~MessageChannels() = default;
  virtual void showBox(const std::wstring& text, const std::wstring& caption, BoxStyle style) = 0;
  virtual void showNarrowBox(const std::string& text, const std::string& caption,
                             BoxStyle style) = 0;
  virtual void debugOutput(const std::wstring& text) = 0;
};

/// Formats a box message, shows it and returns the exit code that follows it.
template <typename... Args>
ExitCode report(MessageChannels& channels, const BoxMessage& box, const Args&... args) {
  channels.showBox(formatMessage(box.format, args...), box.caption, box.style);
  return box.exitCode;
}

/// Shows a narrow box message and returns the exit code that follows it.
inline ExitCode report(MessageChannels& channels, const NarrowBoxMessage& box,
                       const std::string& text) {
  channels.showNarrowBox(text, box.caption, box.style);
  return box.exitCode;
}
