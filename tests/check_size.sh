#!/usr/bin/env bash
# Prints the stub's size, and fails when it is above its bound: every package starts at that
# size. Arguments: the stub, the bound in bytes.
set -euo pipefail
stub=$1
bound=$2
size=$(stat -c %s "$stub")
echo "sfxstub.exe: $size bytes, bound $bound bytes"
if ((size > bound)); then
  echo "sfxstub.exe is $((size - bound)) bytes above its bound of $bound bytes" \
    "(SFX_STUB_SIZE_BOUND in tests/CMakeLists.txt; scripts/stub-size shows where the bytes go)" >&2
  exit 1
fi
