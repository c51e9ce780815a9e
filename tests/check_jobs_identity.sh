#!/usr/bin/env bash
# Packs one tree with a 300 MB file on one job and on eight, and fails unless the two packages
# are the same bytes: a large file is cut into blocks compressed on every job, and their order
# in the stream must not depend on which job finished first. Arguments: sfxpack, the stub.
set -euo pipefail
sfxpack=$1
stub=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/data" "$scratch/one" "$scratch/eight"
# 300 MB of text that deflates, with incompressible stretches that are stored, so both kinds of
# block meet in the one stream; a small file beside it.
{
  for part in 1 2 3; do
    seq "$((part * 10000000))" "$((part * 10000000 + 8000000))"
    head -c 20000000 /dev/urandom
  done
} | head -c 300000000 >"$scratch/tree/data/large.bin"
echo "a small file" >"$scratch/tree/setup.txt"
# The package's file name is part of its version information, so both get the same one.
for jobs in 1 8; do
  dir=$([ "$jobs" = 1 ] && echo one || echo eight)
  start=$(date +%s%N)
  "$sfxpack" create --stub "$stub" --target-dir '%Temp%\jobs identity' --launch setup.txt \
    --jobs "$jobs" -o "$scratch/$dir/package.exe" "$scratch/tree" >/dev/null
  echo "--jobs $jobs: $((($(date +%s%N) - start) / 1000000)) ms," \
    "$(stat -c %s "$scratch/$dir/package.exe") bytes"
done
if ! cmp "$scratch/one/package.exe" "$scratch/eight/package.exe"; then
  echo "packages made with --jobs 1 and --jobs 8 from the same tree differ" >&2
  exit 1
fi
echo "packages made with --jobs 1 and --jobs 8 from a tree with a 300 MB file are identical"
