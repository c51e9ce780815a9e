#!/usr/bin/env bash
# Runs end-to-end tests that remove directories in a Wine prefix sealed from the rest of the
# machine: no drive leads outside it (a fresh prefix maps Z: to /) and the user's folders
# (Documents, Desktop, ...) are plain folders, not links to the Linux home. A fault in a removal
# then deletes nothing outside the prefix. The prefix is made once, at BUILD/wineprefix-sealed,
# and reused while its marker stands.
#
# Each run copies the programs into C:\sfx-tests, makes the link fixtures that Windows programs
# under Wine cannot make (folders outside the prefix, one with files and one empty, and Unix
# symbolic links to them inside), runs the tests, checks that the folders outside are whole,
# byte for byte, and removes the fixtures. Exits with the tests' exit code, or 1 when a folder
# outside was touched.
#
# Usage: sealed_prefix.sh BUILD GTEST_FILTER E2E_TESTS.EXE OTHER.EXE...
# Uses the X display that scripts/wine-session started, which DISPLAY names.
set -euo pipefail

build=$1
suites=$2
shift 2
[ $# -ge 1 ] || { echo "usage: $0 BUILD GTEST_FILTER E2E_TESTS.EXE OTHER.EXE..." >&2; exit 2; }
tests_exe=$(basename "$1")
[ -n "${DISPLAY:-}" ] || {
  echo "sealed_prefix: no DISPLAY; start an X display first (scripts/wine-session)" >&2
  exit 1
}

mkdir -p "$build"
prefix="$(cd "$build" && pwd -P)/wineprefix-sealed"
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# True when the link leads out of the prefix (resolved to its end, as a file call would).
leads_outside() {
  local target
  target=$(realpath -m -- "$1")
  case "$target" in
    "$prefix" | "$prefix"/*) return 1 ;;
    *) return 0 ;;
  esac
}

seal() {
  local link
  for link in "$prefix"/dosdevices/*; do
    [ -L "$link" ] || continue
    [ "$(basename "$link")" = c: ] && continue
    if leads_outside "$link"; then rm -f -- "$link"; fi
  done
  for link in "$prefix"/drive_c/users/*/*; do
    [ -L "$link" ] || continue
    if leads_outside "$link"; then
      rm -f -- "$link"
      mkdir -- "$link"
    fi
  done
  # Whatever else in drive_c/users leads out (none in a fresh prefix) is no folder of a user's.
  while IFS= read -r -d '' link; do
    if leads_outside "$link"; then rm -f -- "$link"; fi
  done < <(find "$prefix/drive_c/users" -type l -print0)
}

# A serial or parallel port's link: Wine's mount manager makes one again at every start for
# each port it finds. It leads to a device, never to a folder, so no removal reaches through it.
is_port_link() {
  case "$(basename -- "$1")" in
    com[0-9]* | lpt[0-9]*) [ -c "$(realpath -m -- "$1")" ] ;;
    *) return 1 ;;
  esac
}

# Fails loudly when anything in dosdevices or drive_c/users leads out of the prefix.
verify_sealed() {
  local link bad=0
  while IFS= read -r -d '' link; do
    if leads_outside "$link" && ! is_port_link "$link"; then
      echo "sealed_prefix: $link leads outside the prefix, to $(readlink -- "$link")" >&2
      bad=1
    fi
  done < <(find "$prefix/dosdevices" "$prefix/drive_c/users" -type l -print0)
  if [ ! -d "$prefix/drive_c/windows/system32" ]; then
    echo "sealed_prefix: $prefix has no drive_c/windows/system32" >&2
    bad=1
  fi
  if [ "$bad" != 0 ]; then
    echo "sealed_prefix: the prefix is not sealed; remove $prefix to make it afresh" >&2
    exit 1
  fi
}

# A wineserver of this prefix left by an interrupted run would hold the old state.
wineserver -k 2>/dev/null || true
if [ ! -f "$prefix/.sealed" ]; then
  # A prefix half made (its marker missing) is made afresh; rm follows no link.
  rm -rf -- "$prefix"
  mkdir -p "$prefix"
  wineboot -i >/dev/null 2>&1
  # Xvfb has no window manager: unmanaged windows spare Wine a wait for every window it hides.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
  seal
  verify_sealed
  touch "$prefix/.sealed"
fi
seal
verify_sealed

tests_dir="$prefix/drive_c/sfx-tests"
links_dir="$prefix/drive_c/sfx-links"
rm -rf -- "$tests_dir" "$links_dir"
mkdir -p "$tests_dir"
cp -- "$@" "$tests_dir/"

victim=$(mktemp -d "${TMPDIR:-/tmp}/sfx-sealed-victim-XXXXXXXX")
empty_victim=$(mktemp -d "${TMPDIR:-/tmp}/sfx-sealed-empty-XXXXXXXX")
manifest=$(mktemp "${TMPDIR:-/tmp}/sfx-sealed-manifest-XXXXXXXX")
# shellcheck disable=SC2317 # called by the trap
stop() {
  wineserver -k 2>/dev/null || true
  rm -rf -- "$links_dir" "$victim" "$empty_victim"
  rm -f -- "$manifest"
}
trap stop EXIT
# Every entry of the folder outside, its type and mode, and every file's checksum.
victim_state() (
  cd "$victim" 2>/dev/null || { echo "(the folder is gone)"; exit; }
  find . -printf '%y %m %p\n' | LC_ALL=C sort
  find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
)
printf 'kept outside\n' >"$victim/outside.txt"
printf 'a name with blanks\r\n' >"$victim/with blanks.txt"
mkdir "$victim/deeper"
head -c 70000 /dev/urandom >"$victim/deeper/data.bin"
victim_state >"$manifest"

mkdir -p "$links_dir/tree"
ln -s "$victim" "$links_dir/victim-link"
printf 'in the tree\n' >"$links_dir/tree/file.txt"
ln -s "$victim" "$links_dir/tree/inner-link"
# A removal that takes what a link leads to takes an empty folder without a failure.
mkdir -p "$links_dir/empty-tree"
ln -s "$empty_victim" "$links_dir/empty-tree/empty-link"

status=0
(
  cd "$prefix/drive_c"
  SFX_E2E_BINARIES='C:\sfx-tests' SFX_E2E_VICTIM_LINK='C:\sfx-links\victim-link' \
    SFX_E2E_LINK_TREE='C:\sfx-links\tree' SFX_E2E_EMPTY_LINK_TREE='C:\sfx-links\empty-tree' \
    wine "C:\\sfx-tests\\$tests_exe" --gtest_filter="$suites"
) || status=$?

now=$(mktemp "${TMPDIR:-/tmp}/sfx-sealed-now-XXXXXXXX")
victim_state >"$now" 2>&1 || true
if ! diff -u "$manifest" "$now" >&2; then
  echo "sealed_prefix: the folder outside the prefix ($victim) was changed by the tests" >&2
  status=1
fi
rm -f -- "$now"
if [ ! -d "$empty_victim" ] || [ -n "$(ls -A -- "$empty_victim")" ]; then
  echo "sealed_prefix: the empty folder outside the prefix ($empty_victim) was changed" >&2
  status=1
fi
# Nothing the run did may have opened a way out.
verify_sealed
exit "$status"
