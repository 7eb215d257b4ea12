#!/usr/bin/env bash
# Runs conformance.exe --leftovers, and with --delete, under Wine, whose
# NetUserAdd keeps no account past its process: both must enumerate the
# local users and groups, find nothing of an earlier run, and exit 0.
#   leftovers_under_wine.sh <conformance.exe>
# WINEPREFIX names the prefix, whose server the caller has started.
set -euo pipefail
conformance=$1

check() {  # <expected line> <argument>...
  local expected=$1 output status=0
  shift
  output=$(wine "$conformance" "$@" </dev/null 2>&1) || status=$?
  printf '%s\n' "$output"
  if [ "$status" != 0 ]; then
    echo "conformance $* exited $status" >&2
    exit 1
  fi
  if [ "${output//$'\r'/}" != "$expected" ]; then
    echo "conformance $* did not print exactly: $expected" >&2
    exit 1
  fi
}
check "# 0 left by earlier runs; --delete deletes them" --leftovers
check "# 0 left by earlier runs, all deleted" --leftovers --delete
