#include "packager/manual.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>
#include <vector>

#include "driver/command_line.h"
#include "driver/environment.h"
#include "packager/arguments.h"
#include "packager/stub_location.h"
#include "packager/text.h"
#include "report/messages.h"

namespace {

// Backslashes escaped and every dash a minus sign, so that options and paths copy as typed.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// One text line: one starting with a control character would be read as a request.
std::string textLine(const std::string& line) {
  return !line.empty() && (line[0] == '.' || line[0] == '\'') ? "\\&" + line : line;
}

// A paragraph: help texts are broken for a terminal, and roff fills its own lines.
std::string roffText(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return textLine(escaped(text));
}

// Lines set as they are (in no-fill mode).
std::string roffLines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += textLine(escaped(text.substr(start, end - start))) + "\n";
    start = end + 1;
  }
  return out;
}

// A usage or value name, as man pages set them: options bold, the names to replace (the runs
// of capitals) italic, the rest as it is.
std::string roffUsage(const std::string& usage) {
  std::string out;
  std::size_t start = 0;
  while (start <= usage.size()) {
    std::size_t end = usage.find(' ', start);
    if (end == std::string::npos) end = usage.size();
    const std::string word = usage.substr(start, end - start);
    if (!out.empty()) out += ' ';
    if (!word.empty() && word[0] == '-') {
      out += "\\fB" + escaped(word) + "\\fR";
    } else {
      bool italic = false;
      for (const char c : word) {
        const bool capital = std::isupper(static_cast<unsigned char>(c)) != 0;
        if (capital != italic) out += capital ? "\\fI" : "\\fR";
        italic = capital;
        out += escaped(std::string(1, c));
      }
      if (italic) out += "\\fR";
    }
    start = end + 1;
  }
  return out;
}

std::string optionTerm(const OptionSpec& option) {
  std::string term;
  if (option.shortName) term += roffUsage(option.shortName) + ", ";
  term += roffUsage(option.name);
  if (option.valueName) term += " " + roffUsage(option.valueName);
  return term;
}

std::string optionList(const std::vector<OptionSpec>& options) {
  std::string out;
  for (const OptionSpec& option : options)
    out += ".TP\n" + optionTerm(option) + "\n" + roffText(option.help) + "\n";
  return out;
}

std::string usageOf(const ToolSpec& tool, const CommandSpec& command) {
  return std::string("\\fB") + tool.name + " " + command.name + "\\fR " +
         roffUsage(command.operands);
}

// A word list for the completion script, between single quotes: the words must need no quoting.
std::string shellWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    for (const char c : word)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
        throw std::logic_error("completion word needs quoting: " + word);
    out += (out.empty() ? "" : " ") + word;
  }
  return "'" + out + "'";
}

std::vector<std::string> spellings(const std::vector<OptionSpec>& options) {
  std::vector<std::string> words;
  for (const OptionSpec& option : options) {
    if (option.shortName) words.emplace_back(option.shortName);
    words.emplace_back(option.name);
  }
  return words;
}

std::vector<std::string> commandNames(const ToolSpec& tool) {
  std::vector<std::string> names;
  for (const CommandSpec& command : tool.commands) names.emplace_back(command.name);
  return names;
}

// The shell commands that complete the current word with what an offer holds.
std::string offered(const ToolSpec& tool, Offer offer, const char* extension,
                    const std::vector<std::string>& choices) {
  const auto fromWords = [](const std::vector<std::string>& words) {
    return "COMPREPLY=($(compgen -W " + shellWords(words) + " -- \"$cur\"))";
  };
  switch (offer) {
    case Offer::nothing:
      return ":";
    case Offer::files:
      return extension ? "_filedir " + shellWords({extension}) : "_filedir";
    case Offer::commands:
      return fromWords(commandNames(tool));
    case Offer::choices:
      return fromWords(choices);
  }
  return ":";
}

std::string commandCase(const ToolSpec& tool, const CommandSpec& command) {
  const std::string in(8, ' ');
  std::string out = in + command.name + std::string(")\n");
  if (!command.options.empty()) {
    out += in + "    if [[ -z $ended ]]; then\n";
    // The options whose values are completed alike share one pattern, in the table's order.
    std::vector<std::pair<std::string, std::string>> actions;  // action, pattern
    for (const OptionSpec& option : command.options) {
      if (!option.valueName) continue;
      const std::string action = offered(tool, option.offer, option.fileExtension, option.choices);
      auto same = std::find_if(actions.begin(), actions.end(),
                               [&](const auto& entry) { return entry.first == action; });
      if (same == actions.end()) same = actions.insert(actions.end(), {action, ""});
      same->second += (same->second.empty() ? "" : " | ") + std::string(option.name);
      if (option.shortName) same->second += std::string(" | ") + option.shortName;
    }
    std::string values;
    for (const auto& [action, pattern] : actions) {
      values += in + "            " + pattern + ")\n";
      if (action != ":") values += in + "                " + action + "\n";
      values += in + "                return\n" + in + "                ;;\n";
    }
    if (!values.empty()) out += in + "        case $prev in\n" + values + in + "        esac\n";
    out += in + "        if [[ $cur == -* ]]; then\n" + in +
           "            COMPREPLY=($(compgen -W " + shellWords(spellings(command.options)) +
           " -- \"$cur\"))\n" + in + "            return\n" + in + "        fi\n" + in + "    fi\n";
  }
  out += in + "    " + offered(tool, command.operandOffer, nullptr, {}) + "\n" + in + "    ;;\n";
  return out;
}

// A list of terms and their texts, each given as plain text.
std::string termList(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (const auto& [term, text] : entries)
    out += ".TP\n\\fB" + escaped(term) + "\\fR\n" + roffText(text) + "\n";
  return out;
}

// What a package does when it runs, its switches, the variables it sets, its exit codes, its
// deployment log, and the JSON that list and verify print: the switches, variables and exit
// codes from the stub's own tables.
std::string packageSections() {
  std::string page =
      ".SH THE PACKAGE\n" +
      roffText(
          "Started, a package shows a progress window with Cancel, unpacks its files into a "
          "directory it creates itself at its target (when a directory stands there already, "
          "the first of \"TARGET (2)\" to \"TARGET (99)\" it can create), starts the launch "
          "file with the whole command line passed through (an .msi or .msp through msiexec.exe "
          "/i or /p), waits for it, removes that directory and ends with the setup's own exit "
          "code. An unattended package (create --unattended) shows no window and no box but its "
          "help, and sends their texts to the debugger channel. A quiet switch chosen at packing "
          "(create --quiet-switch), given to the package as a whole argument of any ASCII case, "
          "makes that one run unattended; the setup still gets it. With create "
          "--wait-for-children the package waits, before it removes its directory, until every "
          "process the setup started has ended too, not only the setup.") +
      "\n.SS Switches\n" +
      roffText("The package takes these switches itself; every other argument goes to the setup:") +
      "\n.PP\n.RS\n.nf\n" + roffLines(helpText()) + ".fi\n.RE\n" +
      roffText("--extract=DIR only unpacks, into DIR as it is, and removes nothing.") +
      "\n.SS Variables\n" +
      roffText(
          "Before anything else the package sets these in its own environment, which the setup "
          "inherits. %NAME% references in the package's setup arguments (create --setup-args) "
          "are expanded just before the setup starts, as the target directory's are, these two "
          "among them; the person's own argument text reaches the setup as typed.") +
      "\n" +
      termList({
          {utf8FromUtf16(packageVariable), "the package's full path"},
          {utf8FromUtf16(packageDirectoryVariable),
           "the folder the package is in, without a trailing separator (C: for C:\\setup.exe)"},
      }) +
      ".SS Exit codes\n";
  std::vector<std::pair<std::string, std::string>> codes;
  for (const ExitCodeMeaning& row : exitCodeMeanings)
    codes.emplace_back(std::to_string(static_cast<int>(row.code)), row.meaning);
  codes.emplace_back("the setup's", setupExitCodeMeaning);
  page += termList(codes);
  page +=
      ".SS Deployment log\n" +
      roffText(
          "A package made with create --log PATH appends to that file, attended or not, one "
          "line for each event, in UTF-8 without a byte-order mark, each ended by CR LF and "
          "starting with the local time, ISO 8601 with milliseconds and the offset from UTC, "
          "then the run's process ID in brackets, so that the lines of runs sharing one log "
          "are told apart; here two runs at once, one unattended by its quiet switch, one "
          "cancelled:") +
      "\n.PP\n.RS\n.nf\n" +
      roffLines(
          "2026-12-19T03:04:05.118+01:00 [4711] package C:\\Users\\me\\Downloads\\setup.exe "
          "(My App 2.1) arguments: /S\n"
          "2026-12-19T03:04:05.119+01:00 [4711] unattended by the quiet switch /S\n"
          "2026-12-19T03:04:05.120+01:00 [5120] package C:\\Users\\me\\Downloads\\setup.exe "
          "(My App 2.1) arguments:\n"
          "2026-12-19T03:04:05.123+01:00 [4711] extracted C:\\...\\Temp\\My App\\setup.exe\n"
          "2026-12-19T03:04:05.127+01:00 [5120] extracted C:\\...\\Temp\\My App (2)\\setup.exe\n"
          "2026-12-19T03:04:05.140+01:00 [4711] starting \"C:\\...\\Temp\\My App\\setup.exe\" /S\n"
          "2026-12-19T03:04:05.802+01:00 [5120] cancelled by the user\n"
          "2026-12-19T03:04:05.841+01:00 [5120] finished with exit code 1\n"
          "2026-12-19T03:04:09.497+01:00 [4711] setup exited with code 0\n"
          "2026-12-19T03:04:09.502+01:00 [4711] finished with exit code 0") +
      ".fi\n.RE\n" +
      termList({
          {"package PATH (PRODUCT VERSION) arguments: TEXT",
           "first: the package, its product name and version when it has them, and the "
           "person's argument text"},
          {"extracted PATH", "a file extracted, in the file table's order, by its full path"},
          {"box [CAPTION] TEXT",
           "a message box, or in an unattended package a text sent to the debugger channel in "
           "place of one; a line break inside the text becomes \" | \""},
          {"unattended by the quiet switch SWITCH",
           "a run that one of the package's quiet switches made unattended, the switch as "
           "packed"},
          {"starting COMMAND LINE",
           "just before each start of the setup (a setup elevated through the shell has a "
           "second)"},
          {"setup exited with code N",
           "once the setup (with --wait-for-children, the last of its processes) has ended, "
           "before the cleanup: the setup's own code; a package that asks to wait for the "
           "setup's processes and cannot has a line before it saying only the setup is waited "
           "for"},
          {"cancelled by the user", "a Cancel (the button, Escape or the close box)"},
          {"cleanup failed at PATH (error N - TEXT)",
           "the file or directory that kept the run's directory from being removed"},
          {"finished with exit code N", "last: the code the package's process ends with"},
      }) +
      ".PP\n" +
      roffText(
          "The log's missing folders are made, and stay. "
          "Two runs at once each write every line whole. What stands at the path is opened "
          "itself, never followed: a link or a file with several hard links is refused. A log "
          "that cannot be written never changes the run; it is told once on the debugger "
          "channel.") +
      "\n.SH JSON OUTPUT\n" +
      roffText(
          "list --json and verify --json print one document, {\"schema\": 2, \"packages\": "
          "[PACKAGE, ...]}, one PACKAGE per file given, in order. A later sfxpack may add keys; "
          "it changes a key's meaning or removes one only with a new schema number. Every key of "
          "a PACKAGE:") +
      "\n" +
      termList({
          {"path", "the file as given"},
          {"error",
           "for a file that cannot be read as a package, and then nothing else but path (and "
           "for verify verdict): {\"code\", \"message\"}, the code one of not-found, "
           "unreadable, not-a-pe, truncated, damaged-image, not-a-package (exit code 3), "
           "damaged-configuration, damaged (exit code 1); the message the line sfxpack prints"},
          {"targetDirectory, launchFile", "as the configuration holds them"},
          {"unattended", "true or false"},
          {"options",
           "{\"unattended\", \"setupArguments\", \"title\", \"log\", \"threads\", "
           "\"quietSwitches\", \"waitForChildren\"}: each setting list shows, the texts as "
           "stored or null, threads a number or null for the stub's default, quietSwitches an "
           "array of texts, waitForChildren true or false"},
          {"version",
           "null without readable version information, else {\"fileVersion\", "
           "\"productVersion\"} (the fixed versions, \"1.2.3.4\", or null) and \"strings\", "
           "the first string table by key"},
          {"icons", "[{\"width\", \"height\"}, ...] of the first icon group"},
          {"executionLevel", "the manifest's requestedExecutionLevel, or null"},
          {"files",
           "[{\"id\", \"name\", \"compressedSize\", \"originalSize\", \"recordedSize\", "
           "\"stream\"}, ...] in ID order: sizes in bytes or null where unknown, stream ok, "
           "missing or damaged; verify adds each file's verdict and faults"},
          {"aliases",
           "[{\"name\", \"id\", \"originalSize\"}, ...]: the further names of stored "
           "files (SFXALIASES), each with the ID of the file whose bytes it gets, in table "
           "order, after the files; empty without any"},
          {"recordedSizes",
           "what the stub makes of SFXSIZES: none, ok, ignored, overflowing or mismatched"},
          {"totals",
           "{\"files\", \"compressedSize\", \"originalSize\"}: the count of the files "
           "the package writes (aliases included, as its status line counts them) and the "
           "sums, each alias's size counted again, null where a size is unknown"},
          {"verdict, faults",
           "verify only: ok, faulty or unreadable, and the faults as {\"code\", "
           "\"message\"}, the codes damaged-configuration, not-a-stub, image-too-large, "
           "unaligned-image, "
           "unfit-target, unfit-launch-file, log-in-target, relative-log, missing-stream, "
           "damaged-stream, refused-name, "
           "same-file, name-part-too-long, same-resource, file-and-directory, "
           "damaged-aliases, alias-of-nothing, options-too-large, sizes-ignored, sizes-overflow, "
           "size-mismatch, against-changed, "
           "against-missing, against-extra"},
          {"warnings",
           "verify only, when the configuration parses: the texts of the warnings verify "
           "prints, which leave the verdict as it is"},
      });
  return page;
}

}  // namespace

std::string manualPage() {
  const ToolSpec& tool = sfxpackTool();
  const std::string title = [&] {
    std::string upper = tool.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }();
  std::string page =
      ".\\\" Made from sfxpack's option tables when sfxpack is built: edit those, not this.\n"
      ".TH " +
      title + " 1 \"\" \"" + roffText(std::string("sfx-stub ") + sfxpackVersion()) +
      "\" \"User Commands\"\n"
      ".SH NAME\n" +
      tool.name + " \\- " + roffText(tool.purpose) + "\n.SH SYNOPSIS\n.nf\n";
  for (const CommandSpec& command : tool.commands) page += usageOf(tool, command) + "\n";
  for (const OptionSpec& option : tool.options)
    page += std::string("\\fB") + tool.name + "\\fR " + roffUsage(option.name) + "\n";
  page += ".fi\n.SH DESCRIPTION\n" +
          roffText(std::string(tool.name) +
                   " turns a copy of the stub, sfxstub.exe, into a package: a Windows program "
                   "that, started, unpacks the files it carries into a directory of its own, "
                   "starts the setup among them with the command line it was given, waits for "
                   "it, removes that directory and ends with the setup's exit code. The files "
                   "and the package's configuration are added to the copy as PE resources; the "
                   "stub itself is not changed. list, verify and extract read a package back "
                   "without running it.") +
          "\n.PP\n" + roffText(tool.optionSyntax) + "\n.SH COMMANDS\n";
  for (const CommandSpec& command : tool.commands) {
    page += ".SS " + std::string(command.name) + "\n.nf\n" + usageOf(tool, command) +
            "\n.fi\n.PP\n" + roffText(command.summary) + "\n" + optionList(command.options);
  }
  page += ".SH OPTIONS\n" + optionList(tool.options) + ".SH EXIT STATUS\n" +
          roffText(tool.exitStatus) + "\n" + packageSections();

  const boost::filesystem::path executable = "/usr/bin/sfxpack";
  const boost::filesystem::path stub = installedStubPlace(executable);
  page += ".SH FILES\n.TP\n.I " + roffText(shownPath(stub.lexically_relative("/usr/bin"))) + "\n" +
          roffText(
              "From the directory sfxpack is in: the stub create copies when given no "
              "--stub (" +
              shownPath(stub) + " for " + shownPath(executable) + ").") +
          "\n.SH EXAMPLES\n" +
          roffText(
              "Packs the files below build/app, whose setup.exe the package starts once "
              "it has unpacked them into a directory of its own in the user's temporary "
              "folder:") +
          "\n.PP\n.RS\n.nf\n" +
          roffLines(
              "sfxpack create --target-dir '%Temp%\\My App' --launch setup.exe \\\n"
              "    -o my-app-setup.exe build/app\nsfxpack list my-app-setup.exe") +
          ".fi\n.RE\n";
  return page;
}

std::string bashCompletion() {
  const ToolSpec& tool = sfxpackTool();
  std::vector<std::string> first = commandNames(tool);
  for (const std::string& spelling : spellings(tool.options)) first.push_back(spelling);
  std::string script =
      "# bash completion for sfxpack                               -*- shell-script -*-\n"
      "# Made from sfxpack's option tables when sfxpack is built: edit those, not this.\n"
      "\n"
      "_sfxpack()\n"
      "{\n"
      "    local cur prev words cword split\n"
      "    _init_completion -s || return\n"
      "\n"
      "    # @FILE, in any place, is a file of further arguments; @@ starts an argument of @.\n"
      "    if [[ $cur == @* && $cur != @@* ]]; then\n"
      "        COMPREPLY=($(compgen -f -P @ -- \"${cur#@}\"))\n"
      "        return\n"
      "    fi\n"
      "\n"
      "    # The command is the first word that is no option; -- ends its options.\n"
      "    local i command=\n"
      "    for ((i = 1; i < cword; i++)); do\n"
      "        if [[ ${words[i]} != -* ]]; then\n"
      "            command=${words[i]}\n"
      "            break\n"
      "        fi\n"
      "    done\n"
      "    local j ended=\n"
      "    for ((j = i + 1; j < cword; j++)); do\n"
      "        [[ ${words[j]} == -- ]] && ended=1\n"
      "    done\n"
      "\n"
      "    case $command in\n"
      "        '')\n"
      "            COMPREPLY=($(compgen -W " +
      shellWords(first) +
      " -- \"$cur\"))\n"
      "            ;;\n";
  for (const CommandSpec& command : tool.commands) script += commandCase(tool, command);
  script +=
      "    esac\n"
      "} &&\n"
      "    complete -F _sfxpack sfxpack\n"
      "\n"
      "# ex: filetype=sh\n";
  return script;
}
