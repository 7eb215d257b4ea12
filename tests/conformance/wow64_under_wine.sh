#!/usr/bin/env bash
# Puts a sound tool under the prefix's System32 and a fake of the same
# name under SysWOW64, where the file system redirector sends a 32-bit
# program that opens System32, then runs conformance.exe on the System32
# path: it must test the tool (every row passes or skips), not the fake.
#   wow64_under_wine.sh <conformance.exe> <tool.exe> <fake.exe>
# WINEPREFIX names a 64-bit prefix whose server the caller has started.
set -euo pipefail
conformance=$1 tool=$2 fake=$3

name="grwow64-$$.exe"
system32="$WINEPREFIX/drive_c/windows/system32/$name"
syswow64="$WINEPREFIX/drive_c/windows/syswow64/$name"
output=$(mktemp)
trap 'rm -f "$system32" "$syswow64" "$output"' EXIT
cp "$tool" "$system32"
cp "$fake" "$syswow64"

status=0
wine "$conformance" "C:\\windows\\system32\\$name" </dev/null >"$output" 2>&1 || status=$?
cat "$output"

if [ "$status" != 0 ] || grep -q '^FAIL ' "$output"; then
  echo "conformance did not pass the tool under System32 (exit status $status)" >&2
  exit 1
fi
if ! grep -qiF "# program under test: C:\\windows\\Sysnative\\$name" "$output"; then
  echo "conformance did not name the tool by its Sysnative path" >&2
  exit 1
fi
