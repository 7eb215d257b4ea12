#!/usr/bin/env bash
# Puts a sound set of the three programs in a folder under the prefix's
# System32 and a fake set in the folder of the same name under SysWOW64,
# where the file system redirector sends a 32-bit program that opens
# System32, then runs conformance.exe on the System32 path: it must test the
# sound set (every hand-written row passes or skips; they catch the fake),
# not the fake.
#   wow64_under_wine.sh <conformance.exe> <sound set folder> <fake set folder>
# WINEPREFIX names a 64-bit prefix whose server the caller has started.
set -euo pipefail
conformance=$1 tool=$2 fake=$3

name="grwow64-$$"
system32="$WINEPREFIX/drive_c/windows/system32/$name"
syswow64="$WINEPREFIX/drive_c/windows/syswow64/$name"
output=$(mktemp)
trap 'rm -rf "$system32" "$syswow64" "$output"' EXIT
mkdir "$system32" "$syswow64"
for program in grantright checkright revokeright; do
  cp "$tool/$program.exe" "$system32/"
  cp "$fake/$program.exe" "$syswow64/"
done

status=0
wine "$conformance" --cases=none "C:\\windows\\system32\\$name\\grantright.exe" </dev/null >"$output" 2>&1 || status=$?
cat "$output"

if [ "$status" != 0 ] || grep -q '^FAIL ' "$output"; then
  echo "conformance did not pass the set under System32 (exit status $status)" >&2
  exit 1
fi
named() { # <label> <file>: the "#" line names the file by its Sysnative path
  if ! grep -qiF "# $1 under test: C:\\windows\\Sysnative\\$name\\$2" "$output"; then
    echo "conformance did not name $2 by its Sysnative path" >&2
    exit 1
  fi
}
named program grantright.exe
named checkright checkright.exe
named revokeright revokeright.exe
