#!/usr/bin/env bash
# sfxpack's manual page and bash completion, as its generator writes them, against what
# `sfxpack --help` and `sfxpack help COMMAND` print: every option of every command stands in the
# page's section of that command and is exactly what the completion offers there. The page renders
# without a warning, the completion parses, and it completes values and operands as the options
# take them. Usage: packager_manual_test.sh SFXPACK SFXPACK_MANUAL
set -euo pipefail
sfxpack=$1 generator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page=$work/sfxpack.1 completion=$work/sfxpack.bash
"$generator" "$page" "$completion"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bash -n "$completion" || fail "the completion does not parse"
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
# The check lintian makes of a manual page.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"

# Plain text, no line broken within a paragraph, so that no option is hyphenated.
text=$(groff -man -Tascii -P-cbou -rLL=2000n "$page")
# The text of one command's section: from its heading to the next heading.
section_of() {
  printf '%s\n' "$text" | awk -v name="$1" '
    /^   [a-z]+$/ || /^[A-Z]/ { inside = ($0 == "   " name) ; next }
    inside'
}

# Completes the line as bash does when TAB is pressed at its end (readline splits words at '='
# too), in the current directory, and prints the candidates sorted on one line.
complete_line() {
  bash -c '
    . /usr/share/bash-completion/bash_completion
    . "$1"
    line=$2
    COMP_LINE=$line
    COMP_POINT=${#line}
    spaced=${line//=/ = }
    read -ra COMP_WORDS <<<"$spaced"
    [[ $spaced == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _sfxpack sfxpack "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" ${COMPREPLY[@]+"${COMPREPLY[@]}"} | LC_ALL=C sort | paste -sd " "
  ' _ "$completion" "$1"
}
sorted() { printf '%s\n' "$@" | LC_ALL=C sort | paste -sd ' '; }

help=$("$sfxpack" --help)
commands=$(printf '%s\n' "$help" | sed -nE 's/^(usage:)? +sfxpack ([a-z]+)( .*)?$/\2/p')
tool_options=$(printf '%s\n' "$help" | sed -nE 's/^(usage:)? +sfxpack (-[-a-z]+)$/\2/p')
[ "$(wc -w <<<"$commands")" -ge 5 ] || fail "--help names only these commands: $commands"
[ -n "$tool_options" ] || fail "--help names no option of its own"

for command in $commands; do
  # Both spellings of each option: "  -o, --output PACKAGE.exe" and "  --force".
  # shellcheck disable=SC2207
  options=($("$sfxpack" help "$command" |
    sed -nE 's/^  (-[A-Za-z]), (--[-a-z]+).*/\1 \2/p; s/^  (--[-a-z]+).*/\1/p'))
  section=$(section_of "$command")
  [ -n "$section" ] || fail "the page has no section for $command"
  for option in ${options[@]+"${options[@]}"}; do
    grep -qE -- "(^|[ ,])$option( |,|$)" <<<"$section" ||
      fail "the page's section for $command lacks $option"
  done
  if [ "${#options[@]}" -gt 0 ]; then
    offered=$(complete_line "sfxpack $command -")
    expected=$(sorted "${options[@]}")
    [ "$offered" = "$expected" ] ||
      fail "for '$command -' the completion offers '$offered', the help shows '$expected'"
  fi
done

options_section=$(printf '%s\n' "$text" | awk '/^[A-Z]/ { inside = ($0 == "OPTIONS"); next } inside')
first_words=" $(complete_line "sfxpack ") "
for word in $commands $tool_options; do
  [[ $first_words == *" $word "* ]] || fail "'sfxpack ' is not completed with $word"
done
for option in $tool_options; do
  grep -qE -- "(^|[ ,])$option( |,|$)" <<<"$options_section" ||
    fail "the page's OPTIONS lack $option"
done

# What a package does is on the page too: every row of the README's table of the package's exit
# codes, word for word, the package's own switches, the variables it sets for the setup, the
# quiet switches and the deployment log's lines.
readme=$(dirname "$0")/../../README.md
flat=$(printf '%s\n' "$text" | tr -s ' \n' '  ')
rows=0
while IFS= read -r row; do
  rows=$((rows + 1))
  code=$(sed -E 's/^\| ([^|]+) \| .*/\1/' <<<"$row")
  meaning=$(sed -E 's/^\| [^|]+ \| (.*) \|$/\1/; s/`//g' <<<"$row")
  [[ $flat == *" $code $meaning "* ]] || fail "the page lacks exit code $code: $meaning"
done < <(awk '/^## Exit codes/ { inside = 1; next } /^## / { inside = 0 } inside' "$readme" |
  grep -E '^\| ([0-9]+|the setup.s) \|')
[ "$rows" -eq 6 ] || fail "the README's table of exit codes has $rows rows, not 6"
for words in "THE PACKAGE" "--extract arg" "--quiet-switch" "--wait-for-children" "Variables" \
  "SFX_PACKAGE the package's full path" "SFX_PACKAGE_DIR" "Exit codes" "Deployment log" \
  "package PATH" "[4711] extracted" "extracted PATH" "unattended by the quiet switch SWITCH" \
  "setup exited with code N" "cancelled by the user" "cleanup failed at PATH" \
  "finished with exit code N" "JSON OUTPUT" "recordedSizes" "quietSwitches" "waitForChildren" \
  "relative-log" "log-in-target" "against-extra" "--no-dedupe" "damaged-aliases"; do
  [[ $flat == *"$words"* ]] || fail "the page lacks '$words'"
done

# What each kind of value and operand is completed with, among these files.
mkdir "$work/files" "$work/files/sub"
touch "$work/files/a.exe" "$work/files/b.txt" "$work/files/c.ico"
cd "$work/files"
while IFS='|' read -r line expected; do
  offered=$(complete_line "$line")
  [ "$offered" = "$expected" ] || fail "'$line' is completed with '$offered', not '$expected'"
done <<'CASES'
sfxpack cr|create
sfxpack create --st|--strict --stub
sfxpack create --no-d|--no-dedupe
sfxpack create --stu|--stub
sfxpack create --stub |a.exe sub
sfxpack create --stub=|a.exe sub
sfxpack create -o |a.exe sub
sfxpack create --icon |c.ico sub
sfxpack create --execution-level |asInvoker highestAvailable requireAdministrator
sfxpack create --execution-level=h|highestAvailable
sfxpack create --launch |
sfxpack create --target-dir |
sfxpack create --force |a.exe b.txt c.ico sub
sfxpack create --force a.exe |a.exe b.txt c.ico sub
sfxpack create -- --|
sfxpack extract a.exe |a.exe b.txt c.ico sub
sfxpack help |create extract help list verify
sfxpack help c|create
sfxpack @|@a.exe @b.txt @c.ico @sub
sfxpack create --force @b|@b.txt
sfxpack create --as |
CASES

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "manual page and completion: ok"
