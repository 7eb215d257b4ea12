#!/usr/bin/env bash
# Runs conformance.exe --leftovers, and with --delete, under Wine, whose
# NetUserAdd keeps no account past its process: both must look at the local
# users (Wine has at least the current one; its NetLocalGroupEnum lists no
# group), find nothing of an earlier run, and exit 0.
#   leftovers_under_wine.sh <conformance.exe>
# WINEPREFIX names the prefix, whose server the caller has started.
set -euo pipefail
conformance=$1

check() {  # <what follows the counts> <argument>...
  local ending=$1 output status=0
  shift
  output=$(wine "$conformance" "$@" </dev/null 2>&1) || status=$?
  printf '%s\n' "$output"
  if [ "$status" != 0 ]; then
    echo "conformance $* exited $status" >&2
    exit 1
  fi
  local pattern="^# 0 left by earlier runs, among [1-9][0-9]* local users and [0-9]+ local groups$ending$"
  if ! [[ ${output//$'\r'/} =~ $pattern ]]; then
    echo "conformance $* did not print one line that matches: $pattern" >&2
    exit 1
  fi
}
check "; --delete deletes them" --leftovers
check ", all deleted" --leftovers --delete
