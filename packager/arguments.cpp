/*
 * Turns sfxpack's arguments into an Invocation, and writes the help from the same table of
 * commands and options. parseArguments first replaces response files by their lines, then takes
 * the first argument as the command and lets splitOptions sort the rest into option values and
 * operands by that command's table. For create, createOptions then turns those texts into typed
 * settings. The table is built once and shared, so an option added to it is accepted and shown at
 * once, but does nothing until createOptions or parseArguments reads it. Mistakes found here in
 * what was typed are thrown as UsageError.
 */
#include "packager/arguments.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <thread>

#include "packager/compression.h"
#include "packager/input_files.h"
#include "packager/package_options_writer.h"
#include "packager/product_resources.h"
#include "packager/text.h"

namespace {

// The largest std::size_t, so the test for too many operands in parseArguments can never be true
// for a command with this bound.
constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

// The bounds of what response files may hold: no command line needs more, and a file past
// them is more likely a mistake (a device, a log) than arguments.
constexpr std::size_t maxResponseFileBytes = std::size_t{1} << 20;
// Counted after expansion over the command line and its response files together, not for each
// file.
constexpr std::size_t maxArguments = 100000;

// Shared by the commands that list it. parseArguments looks for it under its long name, which -h
// is stored under too.
const OptionSpec helpOption = {"--help", "-h", nullptr, "show this help"};

// The flag is the same for each command that has it; only the help differs, since each prints a
// document of its own.
OptionSpec jsonOption(const char* help) { return {"--json", nullptr, nullptr, help}; }

// The option of create that gives a package setting, from the settings' table. A setting of
// words is given one word a time.
constexpr bool repeatedOption(WordsValue) { return true; }
// Takes the kinds other than WordsValue. For a WordsValue both overloads match exactly, and C++
// then prefers the one that is not a template, so the answer there is true.
template <typename Kind>
constexpr bool repeatedOption(const Kind&) {
  return false;
}

// Looks the option up in the settings' table, so that its value name and help are written in one
// place. A name that no row has is a mistake in makeTool, not by the user, hence a logic_error,
// thrown when the tool's table is first built.
OptionSpec packageOptionSpec(std::string_view option) {
// Becomes one if statement per row of the table. It returns the row's own literal, not the
// argument, because the spec keeps the name beyond this call and a string_view need not end in a
// NUL.
#define SFX_OPTION_SPEC(name, field, kind, rowOption, valueName, label, key, help) \
  if (option == rowOption)                                                         \
    return {rowOption, nullptr, valueName, help, Offer::nothing, nullptr, {}, repeatedOption(kind)};
  SFX_PACKAGE_OPTIONS(SFX_OPTION_SPEC)
#undef SFX_OPTION_SPEC
  throw std::logic_error("no package setting is given by " + std::string(option));
}

// Made from the list of levels itself, so a level added there is offered without a change here.
std::vector<std::string> executionLevelChoices() {
  std::vector<std::string> names;
  for (const ExecutionLevel level : executionLevels) names.emplace_back(executionLevelName(level));
  return names;
}

// The two numbers after a command's operands are the fewest and the most operands it takes.
// toolHelp shows a summary only up to its first full stop, so the first sentence must make sense
// alone and hold no earlier stop, as in a file name. Line breaks in these texts do not survive
// into the help, where indented fills the lines anew.
ToolSpec makeTool() {
  return {
      "sfxpack",
      "make Windows self-extracting packages from the sfx-stub stub, and read them back",
      {
          {"--help", "-h", nullptr, "show the commands and what each does"},
          {"--version", "-V", nullptr, "show the tool's version"},
      },
      {
          {"create",
           "--target-dir DIR --launch FILE -o PACKAGE.exe [OPTION...] FILE|DIR...",
           1,
           unlimited,
           "Adds the files to a copy of the stub as a package. A FILE is stored under its own\n"
           "name; a DIR adds every file below it, named relative to DIR with '\\' separators.\n"
           "Files get resource IDs 1, 2, 3... in the order given, each DIR's files sorted by\n"
           "name, so the same inputs always make the same package.",
           Offer::files,
           {
               {"--stub", nullptr, "STUB.exe",
                "the stub to copy (it is not changed); without it, the one installed\n"
                "with sfxpack: sfxstub.exe beside sfxpack.exe on Windows, elsewhere\n"
                "../share/sfx-stub/sfxstub.exe from the directory sfxpack is in",
                Offer::files, "exe"},
               {"--target-dir", nullptr, "DIR",
                "where the package extracts to, for example '%Temp%\\My App'; %VAR%\n"
                "references are expanded on the user's machine when the package runs,\n"
                "so they must reach sfxpack unexpanded: between single quotes in a\n"
                "Unix shell; from cmd.exe, on a line of a response file (@FILE)"},
               {"--launch", nullptr, "FILE",
                "the packaged file to start once extracted, or an absolute path\n"
                "(C:\\... or \\\\server\\share\\...)"},
               packageOptionSpec("--setup-args"),
               {"--output", "-o", "PACKAGE.exe", "the package to write (replaced when it exists)",
                Offer::files, "exe"},
               {"--level", nullptr, "N",
                "compression level 0 (fastest) to 12 (smallest); default 9"},
               {"--force", nullptr, nullptr,
                "accept a stub that is already a package, replacing its payload"},
               {"--no-dedupe", nullptr, nullptr,
                "store every file's content, equal files too (without it, files of\n"
                "equal bytes are stored once and their other names written from that\n"
                "copy, where the stub lists aliases)"},
               {"--exclude",
                nullptr,
                "PATTERN",
                "leave out the files whose packaged name (or a directory above it)\n"
                "matches: * and ? within a name, ** for any directories, / or \\ as\n"
                "separator, case ignored as Windows ignores it (for example\n"
                "'**/*.pdb', '.git'); may be given many times",
                Offer::nothing,
                nullptr,
                {},
                /*repeatable=*/true},
               {"--follow-links", nullptr, nullptr,
                "pack a link below an input directory that leads outside it as what it\n"
                "leads to (without it such a link is refused; a dangling one always)"},
               {"--verbose", "-v", nullptr, "name each file left out by --exclude"},
               {"--strict", nullptr, nullptr,
                "treat every warning as an error: exit with 2 before anything is\n"
                "written (for release pipelines)"},
               {"--jobs", nullptr, "N", "threads compressing files (default: one per processor)"},
               packageOptionSpec("--threads"),
               packageOptionSpec("--unattended"),
               packageOptionSpec("--log"),
               packageOptionSpec("--quiet-switch"),
               packageOptionSpec("--wait-for-children"),
               packageOptionSpec("--title"),
               {"--icon", nullptr, "FILE.ico",
                "the package's icon, in place of any icon the stub has", Offer::files, "ico"},
               {"--product-name", nullptr, "TEXT", "version information: the product's name"},
               {"--product-version", nullptr, "VERSION",
                "version information: the product's version, any text (2.1.0-rc1);\n"
                "its leading dotted numbers are the fixed version (2.1.0.0)"},
               {"--file-version", nullptr, "VERSION",
                "version information: the file's version (default: the product version)"},
               {"--fixed-version", nullptr, "A.B.C.D",
                "version information: the fixed (numeric) file and product version, 1\n"
                "to 4 dotted numbers of 0 to 65535, in place of the texts' leading ones\n"
                "(needed for a version text that starts with no number)"},
               {"--company", nullptr, "TEXT", "version information: the company"},
               {"--description", nullptr, "TEXT", "version information: the file description"},
               {"--copyright", nullptr, "TEXT", "version information: the copyright notice"},
               {"--as", nullptr, "NAME",
                "the name the next FILE gets in the package (bin\\setup.exe puts it in\n"
                "bin), or the directory the next DIR's files are placed below; given\n"
                "before each input it names, and judged as every packaged name is"},
               {"--execution-level", nullptr, "LEVEL",
                "asInvoker (the stub's default), highestAvailable or requireAdministrator:\n"
                "the rights the package asks for when it starts, before it extracts",
                Offer::choices, nullptr, executionLevelChoices()},
               helpOption,
           }},
          {"list",
           "PACKAGE...",
           1,
           unlimited,
           "Shows each package's version information, icon sizes, execution level, target\n"
           "directory, launch file, options and file table with each file's original and "
           "compressed size\n"
           "(the original sizes are counted by inflating every stream).",
           Offer::files,
           {jsonOption("print the packages as one JSON document instead\n"
                       "(its layout: \"schema\": 2)"),
            helpOption}},
          {"verify",
           "PACKAGE...",
           1,
           unlimited,
           "Checks that every file of the table has its resource, that every stream inflates\n"
           "completely with a correct checksum, and that the configuration parses, in each\n"
           "package; fails when any package has a fault.",
           Offer::files,
           {jsonOption("print the packages, their verdicts and every fault as one\n"
                       "JSON document instead (its layout: \"schema\": 2)"),
            {"--against", nullptr, "DIR",
             "check too that each package holds exactly the files of DIR, as create\n"
             "names them: the same names and bytes, none more, none fewer",
             Offer::files},
            helpOption}},
          {"extract",
           "PACKAGE DIR",
           2,
           2,
           "Writes a package's files below DIR, with the stub's checks of every name.",
           Offer::files,
           {helpOption}},
          {"help",
           "[COMMAND]",
           0,
           1,
           "Shows the commands and what each does, or one command's usage and options.",
           Offer::commands,
           {}},
      },
      "Options take their value as --name VALUE or --name=VALUE; -- ends the options.\n"
      "An argument @FILE stands for the arguments FILE holds, one per line, as they are:\n"
      "UTF-8 (a byte-order mark first is skipped), LF or CR LF, no quoting, so blanks\n"
      "and quotes are part of an argument; blank lines and lines starting with # are\n"
      "skipped, and a line starting with @ is an argument, not another file. @@x\n"
      "stands for the argument @x, on the command line in any place.",
      "0 on success, 1 on a failure (one line on stderr), 2 on a usage error (and, with\n"
      "create --strict, a warning); list and verify: 1 for a package that is damaged or\n"
      "fails a rule, 3 for a file that could not be read or is not a package (no PE\n"
      "image, no configuration).",
  };
}

const std::vector<CommandSpec>& commands() { return sfxpackTool().commands; }

// Gives a std::string to start a chain of + with, as two C strings cannot be added.
std::string ascii(const char* text) { return text; }

// Widens char by char where NativeString is wide, which is right for ASCII only. It is meant for
// the option names and the literals of this file, not for text a user gave.
NativeString native(const char* text) {
  const std::string narrow(text);
  return NativeString(narrow.begin(), narrow.end());
}

std::string commandUsage(const CommandSpec& command) {
  return "sfxpack " + ascii(command.name) + " " + command.operands;
}

// The help's width: every line of --help fits a terminal of 80 columns.
constexpr std::size_t helpWidth = 80;

// The text's words filled into lines of at most helpWidth columns, the first starting at column
// (its start already printed) and every later one indented to it; the text's own line breaks
// are blanks, as in the manual page.
std::string indented(const std::string& text, std::size_t column) {
  std::string out;
  // Counts the columns taken on the current line, starting with those the caller has printed or
  // will print before the text.
  std::size_t used = column;
  bool lineStart = true;
  for (std::size_t start = 0; start < text.size();) {
    // At the last word the search finds nothing and gives npos, which min turns into the text's
    // end. Two separators in a row give an empty word, skipped below, so runs of blanks shrink to
    // one.
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    if (end > start) {
      const std::size_t length = end - start;
      // The 1 is the blank before the word. With 70 columns used, a word of 9 ends at column 80
      // and stays, while one of 10 would reach 81 and moves down. A word at a line's start is
      // never moved, so one wider than the line overflows it instead of leaving an empty line.
      if (!lineStart && used + 1 + length > helpWidth) {
        out += "\n" + std::string(column, ' ');
        used = column;
        lineStart = true;
      }
      if (!lineStart) {
        out += ' ';
        ++used;
      }
      out.append(text, start, length);
      used += length;
      lineStart = false;
    }
    // Steps over the separator. After the last word this is one past the text's size, which ends
    // the loop.
    start = end + 1;
  }
  return out;
}

// The pointer leads into the shared table, so it stays valid while the program runs; null means no
// such command.
const CommandSpec* findCommand(const std::string& name) {
  for (const CommandSpec& command : commands())
    if (name == command.name) return &command;
  return nullptr;
}

// The options of one command as given: each value by the option's long name.
struct GivenOptions {
  // A flag is stored with an empty value, so whether it was given is told by its key, not by its
  // value.
  std::map<std::string, NativeString> values;
  // Grows in step with operandNames: the name at an index belongs to the operand at the same
  // index.
  std::vector<NativeString> operands;
  std::vector<NativeString> operandNames;  // per operand: its --as NAME, or empty
  std::map<std::string, std::vector<NativeString>> repeated;  // a repeatable option's values
  // An option is in one map or the other, by its repeatable mark, so both are asked. A true answer
  // alone does not mean that values holds the key.
  bool has(const char* name) const { return values.count(name) != 0 || repeated.count(name) != 0; }
};

// The option that names the operand after it, so given once per operand.
constexpr const char* asOption = "--as";

// Walks the arguments once from left to right. Each is an operand, the -- that ends the options,
// or an option, which may take the argument after it as its value. Options and operands may be
// mixed, and only --as depends on its place among them.
GivenOptions splitOptions(const CommandSpec& command, const std::vector<NativeString>& arguments) {
  GivenOptions given;
  bool optionsEnded = false;
  // The name from an --as that still waits for its operand; the next operand takes it and clears
  // it.
  std::optional<NativeString> pendingName;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const NativeString& argument = arguments[i];
    // An empty argument and a lone - are too short to be options and count as operands, as does
    // everything after --.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      given.operands.push_back(argument);
      given.operandNames.push_back(pendingName.value_or(NativeString()));
      pendingName.reset();
      continue;
    }
    if (argument == native("--")) {
      optionsEnded = true;
      continue;
    }
    // Only a long option is cut at its first =, so --level=5 is looked up as --level, while -o=x
    // is looked up whole and is unknown. Without an =, substr up to npos keeps the whole argument.
    const std::size_t equals = argument.find('=');
    const bool isLong = argument.compare(0, 2, native("--")) == 0;
    const NativeString spelled = isLong ? argument.substr(0, equals) : argument;
    // Names must match in full: neither a shortened --out nor a value joined to a short name, as
    // in -ofile, is found.
    const auto matching =
        std::find_if(command.options.begin(), command.options.end(), [&](const OptionSpec& option) {
          return spelled == native(option.name) ||
                 (option.shortName && spelled == native(option.shortName));
        });
    // Only the option's name is converted here, for the messages. Off Windows, wide refuses a name
    // that is not UTF-8 before the lookup's result is even judged.
    const std::string shownName = utf8FromUtf16(wide(spelled));
    if (matching == command.options.end())
      throw UsageError(ascii(command.name) + ": unknown option " + shownName + "; try sfxpack " +
                       command.name + " --help");
    NativeString value;
    // A flag refuses even an empty value, as in --json=, and leaves value empty.
    if (!matching->valueName) {
      if (isLong && equals != NativeString::npos) throw UsageError(shownName + " takes no value");
    } else if (isLong && equals != NativeString::npos) {
      // Everything after the first = belongs to the value, further = signs too: --setup-args=/D=x
      // gives /D=x. An empty value passes here and is left to the code that reads the option.
      value = argument.substr(equals + 1);
    } else {
      if (i + 1 >= arguments.size()) throw UsageError(shownName + " wants a value");
      // The next argument is taken whatever it looks like, so a value may start with - and even --
      // is a value here. The increment keeps the loop from reading it again as an argument of its
      // own.
      value = arguments[++i];
    }
    // The std::string makes this compare the texts; two C strings would be compared by address.
    if (matching->name == std::string(asOption)) {
      // An empty entry in operandNames means that no name was given, so an empty name could not be
      // told from a missing one later.
      if (value.empty()) throw UsageError(ascii(asOption) + " wants a name, not an empty one");
      if (pendingName) throw UsageError(ascii(asOption) + " is given twice for one input");
      pendingName = value;
      continue;
    }
    if (matching->repeatable) {
      given.repeated[matching->name].push_back(value);
      continue;
    }
    // emplace leaves an existing value alone and reports it. As the key is the long name, -o a
    // --output b is refused as given twice.
    if (!given.values.emplace(matching->name, value).second)
      throw UsageError(ascii(matching->name) + " is given more than once");
  }
  // An --as after the last operand would otherwise be dropped without a word.
  if (pendingName)
    throw UsageError(ascii(asOption) + " '" + utf8FromUtf16(wide(*pendingName)) +
                     "' wants a FILE or DIR after it");
  return given;
}

// A response file's bytes, up to one past the bound, so that a device without end (@/dev/zero)
// or a huge file is refused at once rather than read whole.
std::string boundedResponseFile(const boost::filesystem::path& file) {
  // Cleared first, so that a reason left by some earlier call is not reported as this file's.
  errno = 0;
  std::ifstream in(file.c_str(), std::ios::binary);
  if (!in)
    throw UsageError("@" + shownPath(file) +
                     ": cannot be opened for reading: " + systemReason(errno));
  // The one byte more tells a file of exactly 1048576 bytes, which is accepted, from a longer one.
  std::string text(maxResponseFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's fail and end marks, which is the usual case
  // here, so only bad() is taken as an error and gcount gives the length.
  if (in.bad())
    throw UsageError("@" + shownPath(file) + ": cannot be read: " + systemReason(errno));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > maxResponseFileBytes) {
    // One more than the line feeds read is the number of the line in which the bound is passed.
    const auto line = std::count(text.begin(), text.end(), '\n') + 1;
    throw UsageError("@" + shownPath(file) + ": line " + std::to_string(line) +
                     " passes the response file bound of " + std::to_string(maxResponseFileBytes) +
                     " bytes (1 MiB)");
  }
  return text;
}

// A response file's arguments: its lines as they are, less the line ends, empty lines and
// comments. UTF-8 on every system, so one file serves both builds.
std::vector<NativeString> responseFileArguments(const NativeString& argument) {
  // Drops the @ before the name.
  const boost::filesystem::path file(argument.substr(1));
  std::string text = boundedResponseFile(file);
  // Left in place, the mark would be part of the first line, whose # or -- would then not be
  // recognized.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<NativeString> found;
  std::size_t lineNumber = 0;
  // A last line without a line feed still counts, while a line feed at the very end starts no
  // further line.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Counts blank lines and comments too, so that the number in a message is the line's place in
    // the file.
    ++lineNumber;
    // Takes one CR only, the one of a CR LF; any before it stays part of the argument.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Judged before comments are skipped, so a NUL in a comment refuses the file as well.
    if (line.find('\0') != std::string::npos)
      throw UsageError("@" + shownPath(file) + ": line " + std::to_string(lineNumber) +
                       " holds a NUL, which no argument can");
    // A comment has its # in the first column: a line that starts with a blank and then # is an
    // argument, kept with its blank.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    try {
      // Converted on every system, since the conversion is also the check for UTF-8. Off Windows
      // the units are not used and the line's own bytes are kept.
      const std::wstring units = utf16FromUtf8(line);
#ifdef _WIN32
      found.push_back(units);
#else
      found.push_back(line);
#endif
    } catch (const std::invalid_argument&) {
      throw UsageError("@" + shownPath(file) + ": line " + std::to_string(lineNumber) +
                       " is not UTF-8 text");
    }
  }
  return found;
}

// The arguments with each @FILE replaced by the arguments it holds, and @@x by @x; each FILE
// read is added to files.
std::vector<NativeString> expandResponseFiles(const std::vector<NativeString>& arguments,
                                              std::vector<boost::filesystem::path>& files) {
  // Runs before the options are split, so @FILE is replaced even after -- or where an option's
  // value stands. Lines from a file are added without another look, so an @@x in a file keeps both
  // signs.
  std::vector<NativeString> expanded;
  for (const NativeString& argument : arguments) {
    // A lone @ names no file and stays an argument.
    if (argument.size() < 2 || argument[0] != '@') {
      expanded.push_back(argument);
    } else if (argument[1] == '@') {
      expanded.push_back(argument.substr(1));
    } else {
      for (NativeString& word : responseFileArguments(argument))
        expanded.push_back(std::move(word));
      // Noted only once the file has been read without a fault; the path is without its @.
      files.emplace_back(argument.substr(1));
    }
    // Checked after each given argument, so that many response files in a row are stopped early
    // and not first read to the end.
    if (expanded.size() > maxArguments)
      throw UsageError("more than " + std::to_string(maxArguments) +
                       " arguments in all, with those of the response files");
  }
  return expanded;
}

// Takes plain decimal digits only, with both bounds allowed. With 0 to 12, the text 9 gives 9,
// while 13, 5x, +5 and an empty text are refused with the same message.
int parseNumber(const NativeString& text, int low, int high, const char* option) {
  const std::string value = utf8FromUtf16(wide(text));
  std::size_t used = 0;
  int number = 0;
  try {
    // The first character is tested because stoi would skip leading blanks and accept a sign.
    if (!value.empty() && value[0] >= '0' && value[0] <= '9') number = std::stoi(value, &used);
  } catch (const std::exception&) {
    // stoi throws for a number too large for int; zero characters used then leads to the refusal
    // below.
    used = 0;
  }
  // In 5x stoi uses 1 character of 2, so comparing the count with the size finds what follows the
  // number.
  if (used == 0 || used != value.size() || number < low || number > high)
    throw UsageError(std::string(option) + " wants a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + value + "'");
  return number;
}

// An option not given yields nullopt and an empty text is refused, so a caller that gets a text
// knows it is not empty.
std::optional<std::wstring> fieldText(const GivenOptions& given, const char* option) {
  const auto found = given.values.find(option);
  if (found == given.values.end()) return std::nullopt;
  const std::wstring text = wide(found->second);
  if (text.empty()) throw UsageError(ascii(option) + " wants a text, not an empty one");
  return text;
}

// A version text given as an option: any text, whose leading numbers give the fixed version
// unless --fixed-version gives it.
std::optional<std::wstring> versionText(const GivenOptions& given, const char* option) {
  const std::optional<std::wstring> text = fieldText(given, option);
  // The text itself is returned unchanged. With 2.1.0-rc1 the leading 2.1.0 is enough, while a
  // text such as beta passes only together with --fixed-version.
  if (text && !leadingVersionNumbers(*text) && !given.has("--fixed-version"))
    throw UsageError(ascii(option) + " '" + utf8FromUtf16(*text) +
                     "' starts with no version number (1 to 4 dotted numbers of 0 to 65535) "
                     "for the fixed version; give one with --fixed-version A.B.C.D");
  return text;
}

// Nothing given is nullopt, while a text that does not parse is an error, so the two are never
// confused.
std::optional<std::array<std::uint16_t, 4>> fixedVersion(const GivenOptions& given) {
  const auto found = given.values.find("--fixed-version");
  if (found == given.values.end()) return std::nullopt;
  const std::wstring text = wide(found->second);
  const std::optional<std::array<std::uint16_t, 4>> numbers = parseVersionNumbers(text);
  if (!numbers)
    throw UsageError("--fixed-version wants 1 to 4 dotted numbers of 0 to 65535, not '" +
                     utf8FromUtf16(text) + "'");
  return numbers;
}

// Each kind of package setting as create takes it: a flag, a text, a number within its bounds,
// or words given one a time.
void takePackageOption(const GivenOptions& given, const char* option, const OnOffValue&,
                       bool& setting) {
  setting = given.has(option);
}
void takePackageOption(const GivenOptions& given, const char* option, TextValue,
                       std::wstring& setting) {
  // An option not given leaves the setting empty, which a given one cannot do, as fieldText
  // refuses an empty text.
  setting = fieldText(given, option).value_or(L"");
}
void takePackageOption(const GivenOptions& given, const char* option, const NumberValue& bounds,
                       unsigned& setting) {
  // Without the option the setting keeps the value it had. The bounds come from the settings' row,
  // so the message names the same limits that are enforced.
  if (given.has(option))
    setting =
        static_cast<unsigned>(parseNumber(given.values.at(option), static_cast<int>(bounds.least),
                                          static_cast<int>(bounds.most), option));
}
void takePackageOption(const GivenOptions& given, const char* option, WordsValue,
                       std::vector<std::wstring>& setting) {
  // Words are kept in repeated, not in values, because repeatedOption marks this kind as
  // repeatable.
  const auto found = given.repeated.find(option);
  if (found == given.repeated.end()) return;
  for (const NativeString& token : found->second) {
    const std::wstring text = wide(token);
    // Each word is judged alone and in the order given, and the first with a fault ends the whole
    // command.
    if (const std::optional<std::string> fault = quietSwitchFault(text))
      throw UsageError(std::string(option) + " '" + utf8FromUtf16(text) + "' " + *fault +
                       "; give one switch a time, as the package is to be started with it");
    setting.push_back(text);
  }
}

// Turns the split texts into create's settings, without looking at the number of operands, which
// parseArguments checks afterwards.
CreateOptions createOptions(const GivenOptions& given) {
  CreateOptions options;
  options.level = defaultCompressionLevel;
  // hardware_concurrency gives 0 when the number is not known, and at least one thread is needed.
  options.jobs = std::max(1u, std::thread::hardware_concurrency());
  // at throws for a missing key, so use this only after has, or for the three options required
  // just below.
  const auto value = [&](const char* name) -> const NativeString& { return given.values.at(name); };
  // Done before the other options are read, so a missing one is reported ahead of a wrong value
  // elsewhere. If several are missing, the first in this order is named.
  for (const char* required : {"--output", "--target-dir", "--launch"})
    if (!given.has(required)) throw UsageError(ascii("create wants ") + required);
  options.haveStub = given.has("--stub");
  if (options.haveStub) options.stub = value("--stub");
  options.output = value("--output");
  options.targetDirectory = wide(value("--target-dir"));
  options.launchFile = wide(value("--launch"));
  if (given.has("--level"))
    options.level = parseNumber(value("--level"), 0, maxCompressionLevel, "--level");
  if (given.has("--jobs"))
    options.jobs = static_cast<unsigned>(parseNumber(value("--jobs"), 1, 1024, "--jobs"));
  options.force = given.has("--force");
  options.dedupe = !given.has("--no-dedupe");
  options.strict = given.has("--strict");
  options.verbose = given.has("--verbose");
  options.collect.followLinks = given.has("--follow-links");
  if (given.repeated.count("--exclude"))
    for (const NativeString& pattern : given.repeated.at("--exclude"))
      options.collect.excludes.emplace_back(wide(pattern));
// One call per row of the settings' table, where the type of kind picks the takePackageOption
// overload. A new row of a known kind needs no change here; a new kind needs an overload of its
// own.
#define SFX_TAKE_OPTION(name, field, kind, option, ...) \
  takePackageOption(given, option, kind, options.packageOptions.field);
  SFX_PACKAGE_OPTIONS(SFX_TAKE_OPTION)
#undef SFX_TAKE_OPTION
  for (const NativeString& operand : given.operands) options.inputs.emplace_back(operand);
  // Adds an entry for every operand, empty for one without --as, so that inputNames keeps the
  // order and length of inputs.
  for (const NativeString& name : given.operandNames)
    options.inputNames.push_back(name.empty() ? std::wstring() : packagedName(wide(name)));

  ProductOptions& product = options.product;
  if (given.has("--icon")) product.icon = boost::filesystem::path(value("--icon"));
  product.version.productName = fieldText(given, "--product-name");
  product.version.productVersion = versionText(given, "--product-version");
  product.version.fileVersion = versionText(given, "--file-version");
  product.version.fixedVersion = fixedVersion(given);
  product.version.company = fieldText(given, "--company");
  product.version.description = fieldText(given, "--description");
  product.version.copyright = fieldText(given, "--copyright");
  if (given.has("--execution-level")) {
    const std::string level = utf8FromUtf16(wide(value("--execution-level")));
    product.executionLevel = executionLevelNamed(level);
    // An unknown level gives no value here, the same state as an option not given, so it must be
    // refused before it can pass for that.
    if (!product.executionLevel)
      throw UsageError(
          "--execution-level wants asInvoker, highestAvailable or "
          "requireAdministrator, not '" +
          level + "'");
  }
  return options;
}

Invocation helpFor(const std::string& text) {
  Invocation invocation;
  invocation.action = Invocation::Action::help;
  invocation.helpText = text;
  return invocation;
}

}  // namespace

std::wstring wide(const NativeString& text) {
#ifdef _WIN32
  return text;
#else
  try {
    return utf16FromUtf8(text);
  } catch (const std::invalid_argument& error) {
    // Rethrown as a usage error because the text came from the command line. Most texts here go
    // through this function, so their callers need no handler for bad UTF-8.
    throw UsageError(error.what());
  }
#endif
}

const char* sfxpackVersion() { return SFX_VERSION_TEXT; }

const ToolSpec& sfxpackTool() {
  // Built on the first call and kept until the program ends, so references and pointers into it
  // may be held.
  static const ToolSpec tool = makeTool();
  return tool;
}

std::string commandHelp(const CommandSpec& command) {
  constexpr std::size_t helpColumn = 26;
  // The 7 is the width of "usage: ", under which later lines of the usage are lined up.
  std::string text =
      "usage: " + indented(commandUsage(command), 7) + "\n\n" + indented(command.summary, 0) + "\n";
  if (!command.options.empty()) text += "\noptions:\n";
  for (const OptionSpec& option : command.options) {
    std::string left = "  ";
    if (option.shortName) left += ascii(option.shortName) + ", ";
    left += option.name;
    if (option.valueName) left += ascii(" ") + option.valueName;
    // At least two blanks must part an option from its help. "  --stub STUB.exe" has 17 characters
    // and is padded to 26, while "  -o, --output PACKAGE.exe" has 26 already, so its help starts
    // on the next line.
    if (left.size() + 2 > helpColumn) {
      text += left + "\n" + std::string(helpColumn, ' ');
    } else {
      text += left + std::string(helpColumn - left.size(), ' ');
    }
    text += indented(option.help, helpColumn) + "\n";
  }
  return text;
}

std::string toolHelp() {
  const ToolSpec& tool = sfxpackTool();
  std::string text = "usage:";
  const auto usageLine = [&](const std::string& line) {
    // The first line follows "usage:" after one blank, and later ones start with 7 blanks, so that
    // they all begin in the same column.
    text += (text == "usage:" ? " " : "       ") + indented(line, 7) + "\n";
  };
  for (const CommandSpec& command : tool.commands) usageLine(commandUsage(command));
  for (const OptionSpec& option : tool.options) usageLine(ascii(tool.name) + " " + option.name);
  text += "\n";
  for (const CommandSpec& command : tool.commands) {
    std::string summary = command.summary;
    // Keeps the first sentence with its full stop. In a summary without one, npos + 1 wraps to 0
    // and nothing would be shown.
    summary = summary.substr(0, summary.find('.') + 1);
    // Pads the name to 9 columns, where the summary starts. A command's name must stay below 9
    // characters: at 9 it would touch the summary, and beyond that the unsigned subtraction wraps.
    text += ascii(command.name) + std::string(9 - std::string(command.name).size(), ' ') +
            indented(summary, 9) + "\n";
  }
  text += "\n`sfxpack help COMMAND` or `sfxpack COMMAND --help` shows a command's options.\n" +
          indented(tool.optionSyntax, 0) + "\n" +
          indented(std::string("Exit status: ") + tool.exitStatus, 0) + "\n";
  return text;
}

Invocation parseArguments(const std::vector<NativeString>& givenArguments) {
  std::vector<boost::filesystem::path> responseFiles;
  // Comes first, so the command itself may stand in a response file. A file with nothing but
  // comments can thus leave no arguments at all.
  const std::vector<NativeString> arguments = expandResponseFiles(givenArguments, responseFiles);
  if (arguments.empty()) throw UsageError("no command; try sfxpack --help");
  const std::string first = utf8FromUtf16(wide(arguments[0]));
  // Whatever follows a leading --help is not looked at, unlike --version below, which refuses more
  // arguments.
  if (first == "--help" || first == "-h") return helpFor(toolHelp());
  if (first == "--version" || first == "-V") {
    if (arguments.size() > 1) throw UsageError(first + " takes no arguments");
    Invocation invocation;
    invocation.action = Invocation::Action::version;
    return invocation;
  }
  if (first == "help") {
    if (arguments.size() == 1) return helpFor(toolHelp());
    const std::string name = utf8FromUtf16(wide(arguments[1]));
    const CommandSpec* command = findCommand(name);
    // Too many arguments are reported as such even if the first names no command.
    if (!command || arguments.size() > 2)
      throw UsageError(arguments.size() > 2 ? "help wants one command"
                                            : "unknown command '" + name + "'; try sfxpack --help");
    return helpFor(commandHelp(*command));
  }
  const CommandSpec* command = findCommand(first);
  if (!command) throw UsageError("unknown command '" + first + "'; try sfxpack --help");

  const GivenOptions given =
      splitOptions(*command, std::vector<NativeString>(arguments.begin() + 1, arguments.end()));
  // Comes after the split, so an unknown option is still an error beside --help, but before the
  // checks for required options and operands, so that create --help works alone.
  if (given.has("--help")) return helpFor(commandHelp(*command));
  Invocation invocation;
  if (command->name == std::string("create")) {
    // Runs before the operands are counted, so a create that lacks both --output and its files is
    // told of --output first.
    invocation.create = createOptions(given);
    invocation.create.responseFiles = responseFiles;
  }
  if (given.operands.size() < command->minOperands ||
      given.operands.size() > command->maxOperands) {
    // create has no upper bound, so only too few operands can lead here.
    if (command->name == std::string("create"))
      throw UsageError("create wants at least one FILE or DIR");
    throw UsageError(ascii(command->name) + " wants " + command->operands + "; try sfxpack " +
                     command->name + " --help");
  }
  if (command->name == std::string("create")) {
    invocation.action = Invocation::Action::create;
    return invocation;
  }
  // help and create have returned by now, so what is neither list nor verify is extract. A new
  // command needs a branch of its own, or it would run as extract.
  invocation.action = command->name == std::string("list")     ? Invocation::Action::list
                      : command->name == std::string("verify") ? Invocation::Action::verify
                                                               : Invocation::Action::extract;
  invocation.operands = given.operands;
  // splitOptions refuses an option that the command's table lacks, so this can be true only for a
  // command that lists --json; the same holds for --against below.
  invocation.json = given.has("--json");
  if (given.has("--against"))
    invocation.against = boost::filesystem::path(given.values.at("--against"));
  return invocation;
}
