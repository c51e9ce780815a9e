#!/usr/bin/env bash
# The Debian package and the Windows zip that scripts/package made, as a user gets them: lintian
# finds no error or warning in the package, which holds the files an install needs and no lintian
# override. Unpacked into an empty folder, each sfxpack, with no --stub, packs the sample with
# the stub installed beside it, into the very package that the build's sfxpack makes from the
# build's stub, and that package runs under Wine: the sample setup's box, then exit code 0.
# Usage: packages_test.sh OUTPUT_DIR VERSION HARNESS_RUN.exe SAMPLE_PAYLOAD_DIR SFXSTUB.exe SFXPACK
# Skips (77) when scripts/package has not made both, unless SFX_REQUIRE_PACKAGES=1.
set -euo pipefail
output=$1 version=$2 harness=$3 payload=$4 stub=$5 sfxpack=$6
deb=$output/sfx-stub_${version}_$(dpkg --print-architecture).deb
zip=$output/sfx-stub-$version-windows.zip
for made in "$deb" "$zip"; do
  if [ ! -f "$made" ]; then
    echo "no $made: scripts/package makes it"
    [ "${SFX_REQUIRE_PACKAGES:-0}" = 1 ] && exit 1
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
windows_path() { local path=$1; printf 'Z:%s' "${path//\//\\}"; }

# Lintian as Debian's archive runs it, with no override anywhere.
tags=$(lintian --pedantic --display-info "$deb" 2>&1 | grep -v '^running with root privileges') || true
echo "lintian: ${tags:-no tags}"
if grep -qE '^[EW]: ' <<<"$tags"; then fail "lintian reports errors or warnings"; fi

mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
root=$work/deb/usr
[ ! -e "$root/share/lintian" ] || fail "the package carries lintian overrides"
[ -x "$root/bin/sfxpack" ] || fail "no executable usr/bin/sfxpack"
for file in share/sfx-stub/sfxstub.exe share/man/man1/sfxpack.1.gz \
  share/bash-completion/completions/sfxpack share/doc/sfx-stub/copyright \
  share/doc/sfx-stub/changelog.gz share/doc/sfx-stub/README.md.gz; do
  [ -f "$root/$file" ] || fail "no usr/$file"
done
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/share/doc/sfx-stub/README\.md\.gz$' <<<"$contents" ||
  fail "the package's file list has no README"
cmp -s <(gzip -dc "$root/share/doc/sfx-stub/README.md.gz") "$(dirname "$0")/../../README.md" ||
  fail "the package's README is not the tree's"
# What a package does, as man shows the installed page.
page=$(MANWIDTH=2000 man -P cat -l "$root/share/man/man1/sfxpack.1.gz" 2>/dev/null)
for words in "Exit codes" "the cleanup after the inner setup" "Deployment log" \
  "finished with exit code N" "JSON OUTPUT"; do
  grep -qF -- "$words" <<<"$page" || fail "man sfxpack lacks '$words'"
done
/usr/bin/python3 - "$root/share/doc/sfx-stub/copyright" <<'PY' || fail "the copyright file is not machine-readable"
import sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding="utf-8") as file:
    Copyright(file, strict=True)
PY

# The package the build makes from its own stub, which the installed sfxpacks must make too. Each
# is named package.exe: the package's version record carries its own file name.
target='%Temp%\sfx-stub installed'
mkdir -p "$work/expected"
"$sfxpack" create --stub "$stub" --target-dir "$target" --launch setup.exe \
  -o "$work/expected/package.exe" "$payload"

# Runs a package headless under the harness, which answers the sample setup's box.
runs_to_its_end() {
  local package=$1 seen
  seen=$(wine "$harness" "$(windows_path "$package")" 2>&1 | tr -d '\r') || true
  printf '%s\n' "$seen"
  grep -q '^box \[information\] "Sample setup"' <<<"$seen" || fail "$package: no sample setup box"
  grep -qx 'exit code: 0' <<<"$seen" || fail "$package: not exit code 0"
}

mkdir "$work/linux"
if "$root/bin/sfxpack" create --target-dir "$target" --launch setup.exe \
  -o "$work/linux/package.exe" "$payload"; then
  cmp -s "$work/linux/package.exe" "$work/expected/package.exe" ||
    fail "the Debian package's sfxpack made another package than the build's stub gives"
  runs_to_its_end "$work/linux/package.exe"
else
  fail "the Debian package's sfxpack did not pack the sample without --stub"
fi

mkdir "$work/zip" "$work/windows"
(cd "$work/zip" && unzip -q "$zip")
folder=$work/zip/sfx-stub-$version-windows
for file in sfxpack.exe sfxstub.exe README.md LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  [ -f "$folder/$file" ] || fail "the zip has no $file in sfx-stub-$version-windows"
done
if wine "$folder/sfxpack.exe" create --target-dir "$target" --launch setup.exe \
  -o "$(windows_path "$work/windows/package.exe")" "$(windows_path "$payload")"; then
  cmp -s "$work/windows/package.exe" "$work/expected/package.exe" ||
    fail "the zip's sfxpack.exe made another package than the build's stub gives"
  runs_to_its_end "$work/windows/package.exe"
else
  fail "the zip's sfxpack.exe did not pack the sample without --stub"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "packages: ok"
