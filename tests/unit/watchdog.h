// A deadline for the parts of tests that start threads: threads that wait for each other forever
// end the test program with a failure naming the test, instead of hanging it until ctest's own
// timeout.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

/// Long enough for any of these tests on a loaded machine or under Wine, far below ctest's bound.
inline constexpr std::chrono::seconds watchdogDeadline{60};

/// Runs work on a thread of its own and returns what it returns, or throws what it throws. When
/// work has not ended by the deadline, the program ends at once, telling the test and what it
/// was doing: a thread that never ends cannot be joined, so the test cannot go on.
template <typename Work>
auto withinDeadline(const std::string& what, Work&& work,
                    std::chrono::seconds deadline = watchdogDeadline) {
  auto running = std::async(std::launch::async, std::forward<Work>(work));
  if (running.wait_for(deadline) != std::future_status::ready) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("a test");
    ADD_FAILURE() << what << " did not end within " << deadline.count() << " s";
    std::fprintf(stderr, "watchdog: %s: %s did not end within %lld s\n", name.c_str(), what.c_str(),
                 static_cast<long long>(deadline.count()));
    std::fflush(stderr);
    std::fflush(stdout);
    // abort runs no destructor, so nothing waits for the thread that hangs.
    std::abort();
  }
  return running.get();
}
