// A package that waits for its setup's children, on the fake platform: which start it asks for,
// and what the log says where they cannot be waited for.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>

#include "driver/child_waiting_starter.h"
#include "packager/package_options_writer.h"
#include "payload/package_options.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

constexpr const wchar_t* logPath = L"C:\\logs\\setup.log";

// A package of one setup that extracts to directory/target, logs, and waits for the setup's
// children when told to.
void configure(FakePlatform& fake, const fs::path& directory, bool waitForChildren) {
  fake.resources.addConfiguration(
      SfxConfiguration{{{1, L"a.exe"}}, (directory / "target").wstring(), L"a.exe"});
  fake.resources.addPayload(1, "setup");
  PackageOptions options;
  options.waitForChildren = waitForChildren;
  options.logPath = logPath;
  fake.resources.add(optionsResourceType, optionsResourceName, writePackageOptions(options));
}

TEST(ChildWait, OnlyAPackageThatAsksStartsItsSetupInAJobAndTheCodeStaysTheSetups) {
  for (const bool waitForChildren : {false, true}) {
    SCOPED_TRACE(waitForChildren);
    TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
    FakePlatform fake;
    configure(fake, directory.path(), waitForChildren);
    fake.processes.createOutcome = {true, 0, 3010};
    EXPECT_EQ(fake.run(L"/q"), 3010);
    ASSERT_EQ(fake.processes.starts.size(), 1u);
    EXPECT_EQ(fake.processes.starts[0].tree, waitForChildren);
    EXPECT_TRUE(fake.channels.boxes.empty());
    EXPECT_EQ(fake.logFiles.files[logPath].find("only the setup is waited for"), std::string::npos)
        << fake.logFiles.files[logPath];
    EXPECT_FALSE(fs::exists(directory.path() / "target"));
  }
}

// Where the setup's processes cannot be held in a job, the run goes on with the setup alone and
// its log says why, before the run's end.
TEST(ChildWait, ASetupNotHeldInAJobIsWaitedForAloneAndTheLogSaysSo) {
  const struct {
    const char* what;
    bool elevated;  // started through the shell after the system asked for elevation
    std::string line;
  } cases[] = {
      {"no job", false,
       "the setup's processes could not be put in a job (error 5 - system message 5): only the "
       "setup is waited for, not the processes it starts\r\n"},
      {"through the shell", true,
       "the setup was started through the shell, in no job: only the setup is waited for, not "
       "the processes it starts\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
    FakePlatform fake;
    configure(fake, directory.path(), true);
    if (c.elevated) {
      fake.processes.createOutcome = {false, errorElevationRequired};
      fake.processes.shellOutcome = {true, 0, 7};
    } else {
      fake.processes.treeOutcome = StartOutcome{true, 0, 7, false, ChildWait::notTracked, 5};
    }
    EXPECT_EQ(fake.run(), 7);
    const std::string& log = fake.logFiles.files[logPath];
    const std::size_t line = log.find(c.line);
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_LT(line, log.find("finished with exit code 7")) << log;
    EXPECT_TRUE(fake.channels.boxes.empty());
  }
}

// Untold, the starter passes each start on as it came; told, each creation asks for the tree,
// and a start through the shell is marked as waited for alone.
TEST(ChildWaitingStarter, TurnsCreationsIntoTreeStartsOnlyWhenTold) {
  FakeProcessStarter inner;
  ChildWaitingStarter starter(inner);
  const std::wstring name = L"C:\\t\\a.exe";
  EXPECT_EQ(starter.createProcessAndWait(&name, nullptr, L"C:\\t").childWait, ChildWait::notAsked);
  EXPECT_EQ(starter.shellExecuteAndWait(name, L"", L"C:\\t").childWait, ChildWait::notAsked);
  starter.waitForChildren(true);
  EXPECT_EQ(starter.createProcessAndWait(&name, nullptr, L"C:\\t").childWait, ChildWait::waited);
  EXPECT_EQ(starter.shellExecuteAndWait(name, L"", L"C:\\t").childWait, ChildWait::notTracked);
  inner.shellOutcome = {false, 1223};
  EXPECT_EQ(starter.shellExecuteAndWait(name, L"", L"C:\\t").childWait, ChildWait::notAsked);
  ASSERT_EQ(inner.starts.size(), 5u);
  EXPECT_FALSE(inner.starts[0].tree);
  EXPECT_TRUE(inner.starts[2].tree);
}

}  // namespace
