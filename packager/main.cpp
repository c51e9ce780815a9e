// sfxpack: makes a package from the stub and a set of files, and lists, verifies and extracts
// packages without running them. Linux and Windows build the same program.
#include <iostream>

#include "packager/arguments.h"
#include "packager/create_command.h"
#include "packager/read_commands.h"
#include "packager/stub_location.h"
#include "packager/text.h"
#include "packager/warnings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int run(const std::vector<NativeString>& args) {
  const Invocation invocation = parseArguments(args);
  switch (invocation.action) {
    case Invocation::Action::help:
      std::cout << invocation.helpText;
      return 0;
    case Invocation::Action::version:
      std::cout << "sfxpack " << sfxpackVersion() << '\n';
      return 0;
    case Invocation::Action::create: {
      CreateOptions options = invocation.create;
      if (!options.haveStub) options.stub = findStub(ownExecutable());
      return create(options);
    }
    case Invocation::Action::list:
      return list(invocation.operands, invocation.json);
    case Invocation::Action::verify:
      return verify(invocation.operands, invocation.json, invocation.against);
    case Invocation::Action::extract:
      return extract(invocation.operands[0], invocation.operands[1]);
  }
  return 2;
}

}  // namespace

#ifdef _WIN32
// Names and texts are printed in UTF-8; the console's own code page is the user's again when the
// tool ends, since it outlives the tool.
class Utf8Console {
 public:
  Utf8Console() : previous_(GetConsoleOutputCP()) { SetConsoleOutputCP(CP_UTF8); }
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;
  ~Utf8Console() {
    std::cout.flush();
    std::cerr.flush();
    if (previous_ != 0) SetConsoleOutputCP(previous_);
  }

 private:
  UINT previous_;
};

int wmain(int argc, wchar_t** argv) {
  const Utf8Console console;
#else
int main(int argc, char** argv) {
#endif
  try {
    return run(std::vector<NativeString>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "sfxpack: " << visibleText(e.what()) << '\n';
    return 2;
  } catch (const WarningAsError& e) {
    std::cerr << "sfxpack: error: " << visibleText(e.what()) << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "sfxpack: " << visibleText(e.what()) << '\n';
    return 1;
  }
}
