#include "packager/manual.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "packager/arguments.h"
#include "packager/stub_location.h"
#include "packager/text.h"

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
          roffText(tool.exitStatus) + "\n";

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
