// sfxpack's command line: the commands, their options and operands, and their help texts.
#pragma once

#include <boost/filesystem/path.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
  boost::filesystem::path stub;
  boost::filesystem::path output;
  std::wstring targetDirectory;
  std::wstring launchFile;
  int level = 0;
  bool force = false;
  PackageOptions packageOptions;
  unsigned jobs = 1;
  std::vector<boost::filesystem::path> inputs;
  ProductOptions product;
};

/// What one command line asks for. For help, the text to print is in helpText.
struct Invocation {
  enum class Action { help, version, create, list, verify, extract } action = Action::help;
  std::string helpText;
  CreateOptions create;
  std::vector<NativeString> operands;  // list, verify: the package; extract: package and DIR
};

/// Parses the arguments after the program name. Options take their value as `--name value` or
/// `--name=value`, `--` ends the options, and an option given twice is an error. Throws
/// UsageError for anything it cannot take.
Invocation parseArguments(const std::vector<NativeString>& arguments);

/// The tool's version, for --version.
const char* sfxpackVersion();
