/*
 * Checks that each user-facing message comes out with exactly the expected wording, and that
 * system error text is tidied before it is put into a sentence. Box messages go through report()
 * into a RecordingChannels fake, and the test reads back the recorded text, caption, style and
 * width flag together with the returned exit code. Debug and status texts skip the channels and
 * are compared straight from formatMessage or from the constant itself. The remaining tests pin
 * the formatting rules underneath: how each kind of argument is written, which directives exist,
 * and what is thrown when format and arguments disagree.
 */
#include "report/messages.h"

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <string>
#include <vector>

#include "report/system_errors.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

// Bytes above 127 are the risky ones: where char is signed, a plain conversion to wchar_t would
// sign-extend 0x80 instead of giving U+0080.
TEST(Messages, WidenBytesKeepsEveryByteCode) {
  EXPECT_EQ(widenBytes("a\x80\xff"), std::wstring(L"a\u0080\u00ff"));
}

namespace {

// One row of the box table: a call that reports a message, and everything that call must leave
// behind.
struct BoxCase {
  const char* title;
  // Runs against channels supplied by the loop, so a row holds only the call and its arguments and
  // no recorded state.
  std::function<ExitCode(MessageChannels&)> report;
  std::wstring text;
  std::wstring caption;
  BoxStyle style;
  // True only for help and unexpectedError, whose whole text is passed in as narrow characters. A
  // narrow argument inside a wide format, as in extractDamaged, still gives a wide box.
  bool narrow;
  ExitCode exitCode;
};

// Holds a backslash, an ampersand and double quotes, so a plain and a quoted rendering of it
// differ visibly. As a wide string it must appear unchanged; wrapped in fs::path it must appear
// quoted.
const std::wstring tricky = L"C:\\Temp\\R&D \"new\"";

}  // namespace

TEST(Messages, EveryBoxHasItsTextCaptionStyleAndExitCode) {
  const std::vector<BoxCase> cases = {
      {"help", [](MessageChannels& c) { return report(c, message::help, "usage\n  --?"); },
       L"usage\n  --?", L"Command-line options", BoxStyle::information, true, exitCompleted},
      {"not configured", [](MessageChannels& c) { return report(c, message::notConfigured); },
       L"This self-extractor has not been configured.", L"Self-extractor not configured",
       BoxStyle::error, false, exitReportedFailure},
      {"no target directory",
       [](MessageChannels& c) { return report(c, message::noTargetDirectory); },
       L"This self-extractor has not been configured correctly (target directory was not "
       L"specified).",
       L"Self-extractor not configured", BoxStyle::error, false, exitReportedFailure},
      {"target not expanded",
       [](MessageChannels& c) {
         // The percent signs belong to the argument, not the format, so they must survive as text
         // and not be read as directives.
         return report(c, message::targetNotExpanded, std::wstring(L"%A&B%"), 203u);
       },
       L"The target directory '%A&B%' could not be expanded (error 203).",
       L"Unable to extract files", BoxStyle::error, false, exitReportedFailure},
      {"target not created, every name taken",
       [](MessageChannels& c) {
         // The lambdas can use tricky without capturing it because it has static storage duration.
         return report(c, message::targetNotCreated, tricky, 183u, std::wstring(L"it exists"));
       },
       L"The target directory 'C:\\Temp\\R&D \"new\"' could not be created (error 183 - it "
       L"exists).",
       L"Unable to extract files", BoxStyle::error, false, exitReportedFailure},
      {"a directory on the way not created",
       [](MessageChannels& c) {
         return report(c, message::directoryNotCreated, tricky, 5u, std::wstring(L"denied"));
       },
       L"The directory 'C:\\Temp\\R&D \"new\"' could not be created (error 5 - denied).",
       L"Unable to extract files", BoxStyle::error, false, exitReportedFailure},
      {"target too long",
       [](MessageChannels& c) { return report(c, message::targetTooLong, tricky, 300u, 253u); },
       L"The target directory 'C:\\Temp\\R&D \"new\"' is too long (300 characters; at most "
       L"253).",
       L"Unable to extract files", BoxStyle::error, false, exitReportedFailure},
      {"target not a directory, a wide string shown plain",
       [](MessageChannels& c) { return report(c, message::targetNotDirectory, tricky); },
       L"The target directory 'C:\\Temp\\R&D \"new\"' exists, but is not a directory.",
       L"Unable to extract files", BoxStyle::error, false, exitReportedFailure},
      {"extraction failed, the path as a wide string and the full 32-bit ID",
       [](MessageChannels& c) {
         // The largest 32-bit value, which would show as -1 if the ID passed through a signed type
         // of that width.
         return report(c, message::extractFailed, tricky + L"\\a.exe", 4294967295u);
       },
       L"Failed to extract file 'C:\\Temp\\R&D \"new\"\\a.exe' with resource ID 4294967295.",
       L"Unable to extract file", BoxStyle::error, false, exitReportedFailure},
      {"a file not written, with the system's words",
       [](MessageChannels& c) {
         // Arguments fill the text from left to right: path, resource ID, error code, then the
         // system's words.
         return report(c, message::extractWriteFailed, tricky + L"\\a.exe", 7u, 112u,
                       std::wstring(L"There is not enough space on the disk"));
       },
       L"Failed to extract file 'C:\\Temp\\R&D \"new\"\\a.exe' with resource ID 7 (error 112 - "
       L"There is not enough space on the disk).",
       L"Unable to extract file", BoxStyle::error, false, exitReportedFailure},
      {"a damaged file",
       [](MessageChannels& c) {
         // The reason is a narrow string and is widened while the wide text is being built.
         return report(c, message::extractDamaged, tricky + L"\\a.exe", 7u,
                       std::string("its compressed data is not valid"));
       },
       L"Failed to extract file 'C:\\Temp\\R&D \"new\"\\a.exe' with resource ID 7 (the package "
       L"is damaged: its compressed data is not valid).",
       L"Unable to extract file", BoxStyle::error, false, exitReportedFailure},
      {"extracted to", [](MessageChannels& c) { return report(c, message::extractedTo, tricky); },
       L"All files extracted to 'C:\\Temp\\R&D \"new\"'.", L"Extraction complete",
       BoxStyle::information, false, exitCompleted},
      {"launch failed, the path quoted with & before & and \"",
       [](MessageChannels& c) {
         // Quoting doubles & to &&, writes " as &" and wraps the result in double quotes, so R&D
         // "new" becomes R&&D &"new&". The single quotes around it come from the message.
         return report(c, message::launchFailed, fs::path(tricky + L"\\a.exe"), 2u,
                       std::wstring(L"The system cannot find the file specified"));
       },
       L"Failed to launch '\"C:\\Temp\\R&&D &\"new&\"\\a.exe\"' (error 2 - The system cannot "
       L"find the file specified).",
       L"Unable to launch application.", BoxStyle::error, false, exitReportedFailure},
      {"cleanup failed, the path quoted",
       [](MessageChannels& c) {
         // This failure has its own exit code, exitCleanupFailed, unlike the other failures that
         // concern files or directories.
         return report(c, message::cleanupFailed, fs::path(L"C:\\T\\&x"), 32u,
                       std::wstring(L"The process cannot access the file"));
       },
       L"Failed to clean up file '\"C:\\T\\&&x\"' (error 32 - The process cannot access the "
       L"file).",
       L"Unable to clean up installation files.", BoxStyle::error, false, exitCleanupFailed},
      {"unexpected error",
       [](MessageChannels& c) { return report(c, message::unexpectedError, "zlib error"); },
       L"zlib error", L"Unexpected error", BoxStyle::error, true, exitUnexpectedError},
      {"unexpected error with an empty message gives an empty box",
       [](MessageChannels& c) { return report(c, message::unexpectedError, ""); }, L"",
       L"Unexpected error", BoxStyle::error, true, exitUnexpectedError},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.title);
    // Fresh channels for each row, so the count of one box below refers to this report alone.
    RecordingChannels channels;
    EXPECT_EQ(c.report(channels), c.exitCode);
    // Must be an ASSERT because the lines below index boxes[0]. A failure here leaves the whole
    // test, so later rows are not run.
    ASSERT_EQ(channels.boxes.size(), 1u);
    EXPECT_EQ(channels.boxes[0].text, c.text);
    EXPECT_EQ(channels.boxes[0].caption, c.caption);
    EXPECT_EQ(channels.boxes[0].style, c.style);
    EXPECT_EQ(channels.boxes[0].narrow, c.narrow);
    // Reporting a box must not also write debug text.
    EXPECT_TRUE(channels.debugTexts.empty());
  }
}

TEST(Messages, DebugAndStatusTextsAreFormattedExactly) {
  const fs::path destination(L"C:\\T\\R&D \"x\".msi");
  EXPECT_EQ(formatMessage(message::missingConfigurationDebug, std::wstring(L"SFXCONFIGURATION")),
            L"Stub has not been configured; could not find embedded SFXCONFIGURATION "
            L"resource.\n");
  // The line feed stands before the final full stop.
  EXPECT_EQ(formatMessage(message::missingPayloadDebug, std::uint32_t{65537}, destination),
            L"Cannot extract file with resource ID 65537 to '\"C:\\T\\R&&D &\"x&\".msi\"' (no "
            L"resource exists with the specified ID)\n.");
  EXPECT_EQ(formatMessage(message::extractingFileStatus, 1u, 3u), L"Extracting file 1 of 3...");
  // Five-digit numbers appear without a thousands separator.
  EXPECT_EQ(formatMessage(message::extractingFileStatus, 12345u, 65535u),
            L"Extracting file 12345 of 65535...");
  // Converted to std::wstring so that the characters are compared and not two pointers.
  EXPECT_EQ(std::wstring(message::extractionCompleteStatus), L"Extraction complete.");
  EXPECT_EQ(std::wstring(message::cancelledStatus), L"Cancelled.");
}

TEST(Messages, ArgumentsOfEachKindAreWrittenByTheirOwnRule) {
  // A negative number keeps its sign; no digit grouping.
  EXPECT_EQ(formatMessage(L"%d|%d", -5, 1234567), L"-5|1234567");
  // A wide string is written unchanged, a path quoted; the quoting round-trips.
  EXPECT_EQ(formatMessage(L"%s", std::wstring(L"&\"")), L"&\"");
  // The path &" becomes && followed by &", inside an outer pair of quotes.
  EXPECT_EQ(formatMessage(L"%s", fs::path(L"&\"")), L"\"&&&\"\"");
  EXPECT_EQ(formatMessage(L"%s", fs::path(L"")), L"\"\"");
  // Narrow text in every form is widened byte by byte, above 127 included.
  const std::string high("\x7f\x80\xa0\xff");
  EXPECT_EQ(formatMessage(L"%s", high), L"\u007f\u0080\u00a0\u00ff");
  EXPECT_EQ(formatMessage(L"%s", high.c_str()), L"\u007f\u0080\u00a0\u00ff");
  EXPECT_EQ(formatMessage(L"%s", std::string_view(high)), L"\u007f\u0080\u00a0\u00ff");
  // The explicit length of 3 on both sides keeps the embedded null; without it both strings would
  // end after the a.
  EXPECT_EQ(formatMessage(L"%s", std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
  // An error code of any category.
  EXPECT_EQ(formatMessage(L"%d", boost::system::error_code(28, boost::system::generic_category())),
            L"generic:28");
}

TEST(Messages, FormatMismatchThrowsUnderTheDefaultExceptionMask) {
  // The format needs a path and an ID but gets only the path.
  EXPECT_THROW(formatMessage(message::extractFailed.format, std::wstring(L"x")),
               TooFewFormatArguments);
  // The format has a single directive, so the extra 1 is refused rather than dropped.
  EXPECT_THROW(formatMessage(message::extractedTo.format, std::wstring(L"x"), 1),
               TooManyFormatArguments);
  EXPECT_THROW(formatMessage(L"%", 1), BadFormatString);
}

// Every row is filled with the same two arguments, a and b, so a format is accepted only if it has
// exactly two directives. Both %s and %d take any kind of argument, while %% yields a percent sign
// and uses none up: %%s%s%s gives %sab.
TEST(Messages, EachDirectiveTakesTheNextArgumentAndOnlySAndDAreDirectives) {
  const struct {
    const wchar_t* format;
    std::wstring filled;  // empty: refused
  } cases[] = {
      {L"%s-%d", L"a-b"},    {L"100%% of %s%d", L"100% of ab"},
      {L"%%s%s%s", L"%sab"}, {L"%s", L""},
      {L"%s%s%s", L""},      {L"%x", L""},
      {L"%1%", L""},         {L"a %", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.format).string());
    if (c.filled.empty()) {
      // Refusals for a wrong argument count and for a bad directive are both caught here through
      // FormatError.
      EXPECT_THROW(formatMessage(c.format, std::wstring(L"a"), std::wstring(L"b")), FormatError);
    } else {
      EXPECT_EQ(formatMessage(c.format, std::wstring(L"a"), std::wstring(L"b")), c.filled);
    }
  }
}

// Trailing white space goes first, then a single full stop, since the stop is only last once the
// line ending is gone. That is why an ellipsis keeps two of its three dots. If nothing remains, as
// with a lone full stop and line ending, the result is "unknown error".
TEST(SystemErrors, AMessageIsTidiedToStandInsideASentence) {
  const struct {
    const wchar_t* raw;
    const wchar_t* tidied;
  } cases[] = {
      {L"Access is denied.\r\n", L"Access is denied"},
      {L"The file %1 is in use.  \r\n", L"The file C:\\x&y is in use"},
      {L"Ends with an ellipsis...\r\n", L"Ends with an ellipsis.."},
      {L"%1 and %1.", L"C:\\x&y and C:\\x&y"},
      {L"No full stop", L"No full stop"},
      {L"", L"unknown error"},
      {L".\r\n", L"unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.raw).string());
    // The second argument replaces every %1 and is inserted as it stands, with its & not doubled.
    EXPECT_EQ(tidySystemMessage(c.raw, L"C:\\x&y"), c.tidied);
  }
}
