// sfxpack's command line: the commands, their options and operands, and their help texts.
#pragma once

#include <boost/filesystem/path.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "packager/input_files.h"
#include "packager/product_resources.h"
#include "payload/package_options.h"

/// An argument as the system hands it over: UTF-16 on Windows, bytes (UTF-8) elsewhere.
using NativeString = boost::filesystem::path::string_type;

/// An error the user caused on the command line, with the one line that says so.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Text from the command line or a file name as UTF-16; throws UsageError when it is not UTF-8.
std::wstring wide(const NativeString& text);

struct CreateOptions {
  boost::filesystem::path stub;  // when haveStub
  bool haveStub = false;
  boost::filesystem::path output;
  std::wstring targetDirectory;
  std::wstring launchFile;
  int level = 0;
  bool force = false;
  bool dedupe = true;    // equal files stored once, where the stub takes aliases
  bool strict = false;   // every warning an error
  bool verbose = false;  // name what --exclude leaves out
  CollectRules collect;
  PackageOptions packageOptions;
  unsigned jobs = 1;
  std::vector<boost::filesystem::path> inputs;
  std::vector<std::wstring> inputNames;  // per input: its name given by --as, or empty
  std::vector<boost::filesystem::path> responseFiles;  // the @FILEs its arguments came from
  ProductOptions product;
};

/// What one command line asks for. For help, the text to print is in helpText.
struct Invocation {
  enum class Action { help, version, create, list, verify, extract } action = Action::help;
  std::string helpText;
  CreateOptions create;
  std::vector<NativeString> operands;  // list, verify: the packages; extract: package and DIR
  bool json = false;                   // list, verify: one JSON document in place of text
  std::optional<boost::filesystem::path> against;  // verify: the directory to compare with
};

/// What a shell's completion offers for an option's value or a command's operands.
enum class Offer {
  nothing,   // free text, a number or a Windows path
  files,     // files of this machine (those with fileExtension, and directories)
  commands,  // the tool's command names
  choices,   // one of the option's choices
};

/// One option of a command, as its help shows it, the parser takes it and a shell completes it.
struct OptionSpec {
  const char* name;       // long form, with its dashes
  const char* shortName;  // or nullptr
  const char* valueName;  // nullptr for a flag
  const char* help;       // lines broken as --help shows them
  Offer offer = Offer::nothing;
  const char* fileExtension = nullptr;  // for Offer::files, without its dot; nullptr for any
  std::vector<std::string> choices = {};
  bool repeatable = false;  // may be given more than once, each value kept in order
};

/// One command: its usage, its operands' bounds, what it does and its options.
struct CommandSpec {
  const char* name;
  const char* operands;  // as the usage line shows them
  std::size_t minOperands;
  std::size_t maxOperands;
  const char* summary;  // its first sentence is the command's line in the tool's help
  Offer operandOffer;
  std::vector<OptionSpec> options;
};

/// The whole command line of sfxpack: what --help prints, and what the manual page and the shell
/// completion are made from.
struct ToolSpec {
  const char* name;
  const char* purpose;              // one line, for the manual's NAME section
  std::vector<OptionSpec> options;  // those that stand in place of a command
  std::vector<CommandSpec> commands;
  const char* optionSyntax;  // how options and values are written
  const char* exitStatus;
};

const ToolSpec& sfxpackTool();

/// The texts --help prints: the tool's, and one command's.
std::string toolHelp();
std::string commandHelp(const CommandSpec& command);

/// Parses the arguments after the program name, each `@FILE` first replaced by the arguments
/// FILE holds (one per line, UTF-8) and `@@x` by `@x`. Options take their value as `--name value`
/// or `--name=value`, `--` ends the options, and an option given twice is an error (but `--as`,
/// once before each input it names). Throws UsageError for anything it cannot take, a response
/// file that cannot be read among them.
Invocation parseArguments(const std::vector<NativeString>& arguments);

/// The tool's version, for --version.
const char* sfxpackVersion();
