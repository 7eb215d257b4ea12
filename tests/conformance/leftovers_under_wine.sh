#!/usr/bin/env bash
# Runs conformance.exe --leftovers, and with --delete, under Wine, whose
# NetUserAdd keeps no account past its process: both must look at the local
# users (Wine has at least the current one; its NetLocalGroupEnum lists no
# group). What a killed run leaves in the temporary folder for its generated
# cases is planted there: a folder grc<digits>-cases with a file in it and a
# file grc<digits>-calls.log. --leftovers must list both and delete nothing,
# --delete must delete both and nothing else (a file of another name stays),
# and a last --leftovers must find nothing. Each exits 0.
#   leftovers_under_wine.sh <conformance.exe>
# WINEPREFIX names the prefix, whose server the caller has started.
set -euo pipefail
conformance=$1

temp_windows=$(wine cmd /c 'echo %TEMP%' </dev/null 2>/dev/null | tr -d '\r')
temp=$(winepath -u "$temp_windows" 2>/dev/null)
[ -d "$temp" ] || { echo "no temporary folder at $temp ($temp_windows)" >&2; exit 1; }
digits=5eed0f0d
folder=$temp/grc$digits-cases log=$temp/grc$digits-calls.log other=$temp/grc$digits-other
trap 'rm -rf "$folder" "$log" "$other"' EXIT
mkdir "$folder"
touch "$folder/Everyone" "$log" "$other"

check() {  # <how many> <what follows the counts> <argument>...
  local count=$1 ending=$2 output status=0
  shift 2
  output=$(wine "$conformance" "$@" </dev/null 2>&1) || status=$?
  printf '%s\n' "$output"
  if [ "$status" != 0 ]; then
    echo "conformance $* exited $status" >&2
    exit 1
  fi
  local pattern="^# $count left by earlier runs, among [1-9][0-9]* local users and [0-9]+ local groups$ending$"
  if ! grep -Eq "$pattern" <<<"${output//$'\r'/}"; then
    echo "conformance $* did not print one line that matches: $pattern" >&2
    exit 1
  fi
  for name in "grc$digits-cases" "grc$digits-calls.log"; do
    if [ "$count" != 0 ] && ! grep -qx "temporary .*\\\\$name" <<<"${output//$'\r'/}"; then
      echo "conformance $* did not list $name" >&2
      exit 1
    fi
  done
}
check 2 "; --delete deletes them" --leftovers
if [ ! -e "$folder/Everyone" ] || [ ! -e "$log" ]; then
  echo "--leftovers without --delete deleted what it found" >&2
  exit 1
fi
check 2 ", all deleted" --leftovers --delete
if [ -e "$folder" ] || [ -e "$log" ]; then
  echo "--leftovers --delete left $folder or $log" >&2
  exit 1
fi
if [ ! -e "$other" ]; then
  echo "--leftovers --delete deleted $other, which no run makes" >&2
  exit 1
fi
check 0 ", all deleted" --leftovers --delete
