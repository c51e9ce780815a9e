// The harness against a program whose boxes and texts are known, so that a test of the stub
// fails only for the stub's faults.
#include "tests/e2e/harness.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

// Runs the fixture program through runWatched again and again and checks the RunRecord against
// what the fixture is known to show. The fixture's exit code carries back what reached it, the
// buttons chosen or the step clicked, so an answer is checked from the debuggee's side as well as
// from the harness's own record. The time-out tests instead expect an unfinished run, and look at
// its failure text or at what is left in the system.
struct BoxCase {
  const wchar_t* style;  // as the fixture reads it: hexadecimal
  BoxIcon icon;
  BoxAnswer answer;
  std::uint32_t button;  // what the fixture's MessageBoxW returned
};

TEST(Harness, ReadsEachBoxsIconAndAnswersAsTold) {
  const BoxCase cases[] = {
      {L"10", BoxIcon::error, BoxAnswer::ok, 1},
      {L"40", BoxIcon::information, BoxAnswer::ok, 1},
      {L"30", BoxIcon::warning, BoxAnswer::ok, 1},
      {L"0", BoxIcon::none, BoxAnswer::ok, 1},
      {L"41", BoxIcon::information, BoxAnswer::cancel, 2},  // MB_OKCANCEL
      {L"11", BoxIcon::error, BoxAnswer::ok, 1},
  };
  for (const BoxCase& box : cases) {
    RunRequest request;
    request.program = harnessFixturePath();
    request.arguments = box.style;
    // Capturing by reference is enough, since the callback is called only inside runWatched.
    request.answerBox = [&](const BoxSeen&) { return box.answer; };
    const RunRecord record = runWatched(request);
    const std::string context = "style " + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Box 1") << context;
    EXPECT_EQ(record.boxes[0].text, std::wstring(L"Style ") + box.style + L" & more") << context;
    EXPECT_EQ(record.boxes[0].icon, box.icon) << context;
    // With one box the fixture's result is 0 * 10 + button, so the exit code is the button itself.
    EXPECT_EQ(record.exitCode, box.button) << context;
  }
}

TEST(Harness, RecordsBoxesInOrderAndDebugTextsOfBothWidths) {
  RunRequest request;
  request.program = harnessFixturePath();
  request.arguments = L"10 41 40";
  request.answerBox = [](const BoxSeen& box) {
    return box.caption == L"Box 2" ? BoxAnswer::cancel : BoxAnswer::ok;
  };
  const RunRecord record = runWatched(request);
  ASSERT_TRUE(record.finished) << describeNarrow(record);
  ASSERT_EQ(record.boxes.size(), 3u) << describeNarrow(record);
  EXPECT_EQ(record.boxes[0].caption, L"Box 1");
  EXPECT_EQ(record.boxes[1].caption, L"Box 2");
  EXPECT_EQ(record.boxes[2].caption, L"Box 3");
  // The fixture appends one decimal digit per box: OK gives 1, Cancel 1 * 10 + 2 = 12, OK 12 * 10
  // + 1 = 121.
  EXPECT_EQ(record.exitCode, 121u);
  EXPECT_EQ(record.debugTexts, (std::vector<std::wstring>{L"wide text\n", L"narrow text"}));
}

TEST(Harness, StopsAProgramThatDoesNotEndInTimeAndSaysWhatWasOpen) {
  RunRequest request;
  request.program = harnessFixturePath();
  request.arguments = L"40";
  request.timeout = std::chrono::seconds(2);
  // Nothing is posted to the box, so the fixture stays inside MessageBoxW until the time-out ends
  // it.
  request.answerBox = [](const BoxSeen&) { return BoxAnswer::leaveOpen; };
  const RunRecord record = runWatched(request);
  EXPECT_FALSE(record.finished);
  EXPECT_NE(record.failure.find(L"Box 1"), std::wstring::npos) << describeNarrow(record);
  // The box is met at many looks while it stays open, but its handle is remembered after the
  // first, so it is recorded once.
  EXPECT_EQ(record.boxes.size(), 1u);
}

// What the program started goes with it, so that nothing of a run that hung stays behind to
// disturb the next test.
TEST(Harness, StopsTheProcessesAProgramStartedWhenItDoesNotEndInTime) {
  RunRequest request;
  request.program = harnessFixturePath();
  request.arguments = L"parent";
  request.timeout = std::chrono::seconds(3);
  const RunRecord record = runWatched(request);
  EXPECT_FALSE(record.finished);
  // Shows that the child had set the event before the time-out; without this, a missing event
  // below would prove nothing.
  ASSERT_EQ(record.debugTexts, std::vector<std::wstring>{L"child started"})
      << describeNarrow(record);
  // The child held the event open; with the child gone the name is gone too.
  const HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, L"sfx-harness-fixture-child-started");
  EXPECT_EQ(event, nullptr) << "the child still runs";
  if (event != nullptr) CloseHandle(event);
}

TEST(Harness, RecordsEachVisibleWindowOfTheProgramOnce) {
  // The progress window has the same class as a message box, and its status and button are child
  // windows, so it adds one entry. Two boxes shown in turn must give two entries even if the
  // second gets the first one's handle.
  const std::pair<const wchar_t*, std::vector<std::wstring>> cases[] = {
      {L"", {}},
      {L"40 10", {L"#32770", L"#32770"}},
      {L"progress", {L"#32770"}},
  };
  for (const auto& [arguments, windows] : cases) {
    RunRequest request;
    request.program = harnessFixturePath();
    request.arguments = arguments;
    const RunRecord record = runWatched(request);
    const std::string context = utf8(arguments) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    EXPECT_EQ(record.windowsShown, windows) << context;
  }
}

// A callback that clicks when the status reads a given text acts during exactly that step.
TEST(Harness, ReadsTheStatusLineAndClicksWhileTheStatusStillReadsIt) {
  for (const std::wstring step : {L"Step 2", L"Step 4"}) {
    RunRequest request;
    request.program = harnessFixturePath();
    request.arguments = L"progress";
    bool clicked = false;
    request.onStatus = [&](const std::wstring& status, DebuggeeControl& debuggee) {
      // The main thread is suspended here, so the click waits in its queue until the callback has
      // returned.
      if (status == step) clicked = debuggee.clickProgressControl(1003);
    };
    const RunRecord record = runWatched(request);
    const std::string context = describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    EXPECT_TRUE(clicked) << context;
    // The last character gives the step: "Step 4" expects exit code 4.
    EXPECT_EQ(record.exitCode, static_cast<std::uint32_t>(step.back() - L'0')) << context;
    // The fixture's loop ends after the clicked step, so no later status may follow.
    EXPECT_EQ(record.statusTexts.back(), step) << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
  }
}

}  // namespace
