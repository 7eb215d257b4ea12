#!/usr/bin/env bash
# The README's Group Policy startup script, saved as a .bat with CR LF and
# run by Wine's cmd beside grantright.exe, a stand-in for it, or nothing:
# the status the script ends with and the lines it adds to its log. Every
# run has a variable named ERRORLEVEL set to 0, which %ERRORLEVEL% would
# read in place of the real status.
# Usage: gpo_recipe_test.sh <README.md> <grantright.exe> <stand-in.exe>
set -euo pipefail
readme=$1
exe=$2
standin=$3
# shellcheck source-path=SCRIPTDIR source=recipe_lib.sh
source "$(dirname "$0")/recipe_lib.sh"

# The script grants to CONTOSO\svc_backup; each case puts its own account there.
recipe=$(readme_recipe_naming_once "$readme" gpo '-u CONTOSO\svc_backup')
log="$WINEPREFIX/drive_c/windows/temp/grantright.log"

# Today's date as cmd's %DATE% gives it.
today() {
  local date
  date=$(wine cmd /c 'echo %DATE%' </dev/null 2>/dev/null)
  date=${date%$'\r'}
  [ -n "$date" ] || fail "cmd gave no date"
  printf '%s' "$date"
}

mkdir "$scratch/real" "$scratch/standin" "$scratch/none"
cp "$exe" "$scratch/real/grantright.exe"
cp "$standin" "$scratch/standin/grantright.exe"

# What follows the date and time on the script's own line, and what
# grantright wrote to the log before it.
granted="granted"
refused="FAILED, exit status 13: not granted (the report is above)"
malformed="FAILED, exit status 1: malformed command line"
unfinished="FAILED: grantright.exe did not run to its end (missing, not loaded, crashed or killed)"
report=$'GetAccountSid error!\r\n'
# program | account | the stand-in's status | exit status of the script | the script's line |
# lines written to standard error before it
cases=(
  "real|Administrators||0|$granted|0"
  "real|nosuchaccount||1|$refused|2"
  "real|Administrators extra||1|$malformed|1"
  "standin|Administrators|0xC0000135|1|$unfinished|0"
  "standin|Administrators|5|1|$unfinished|0"
  "standin|Administrators|14|1|$unfinished|0"
  "none|Administrators||1|$unfinished|1" # cmd's own word that there is no such program
)
for row in "${cases[@]}"; do
  IFS='|' read -r program account standin_status expected_status expected_line lines_before <<<"$row"
  name="$program $account ${standin_status:-}"
  cd "$scratch/$program"
  printf '@set ERRORLEVEL=0\n%s\n' "${recipe//-u CONTOSO\\svc_backup/-u $account}" | write_batch startup.bat
  rm -f "$log"
  before=$(today)
  run env GRANTRIGHT_STANDIN_STATUS="$standin_status" wine cmd /c startup.bat
  after=$(today)
  expect_eq "$name: exit status of the script" "$expected_status" "$status"
  [ -f "$log" ] || fail "$name: no log was written"
  expect_eq "$name: lines in the log" "$((lines_before + 1))" "$(wc -l <"$log")"
  last=$(tail -n 1 "$log")
  # "<date> <time> <what>" and CR LF, the date as cmd says it (the day may
  # have turned during the run); the time in cmd's own format is not known.
  [[ $last == "$before "?*" $expected_line"$'\r' || $last == "$after "?*" $expected_line"$'\r' ]] ||
    fail "$name: the script's line is [$last], expected [$before <time> $expected_line]"
  if [ "$expected_line" = "$refused" ]; then
    head -n 1 "$log" >"$scratch/first"
    expect_bytes "$name: grantright's report in the log" "$report" "$scratch/first"
  fi
done
rm -f "$log"
echo "Group Policy startup script: ok"
