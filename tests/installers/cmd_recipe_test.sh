#!/usr/bin/env bash
# The README's cmd recipe, saved as a .bat with CR LF and run by Wine's cmd
# beside grantright.exe, a stand-in for it, or nothing: what its errorlevel
# branches print and the status the batch ends with. Every batch runs with
# a variable named ERRORLEVEL set to 0, which %ERRORLEVEL% would read in
# place of the real status.
# Usage: cmd_recipe_test.sh <README.md> <grantright.exe> <stand-in.exe>
set -euo pipefail
readme=$1
exe=$2
standin=$3
# shellcheck source-path=SCRIPTDIR source=recipe_lib.sh
source "$(dirname "$0")/recipe_lib.sh"

# The recipe grants to svc_backup; each case puts its own account there.
recipe=$(readme_recipe_naming_once "$readme" cmd '-u svc_backup')

# One folder for each program the recipe may find as grantright.
mkdir "$scratch/real" "$scratch/standin" "$scratch/none"
cp "$exe" "$scratch/real/grantright.exe"
cp "$standin" "$scratch/standin/grantright.exe"

failed="grantright did not run to its end "
# program | account | the stand-in's status | exit status of the batch | the line it prints, if any
cases=(
  "real|Administrators||0|"
  "real|nosuchaccount||13|could not grant the right "
  "real|Administrators extra||1|bad command line "
  "standin|Administrators|0xC0000135|2|$failed"
  "standin|Administrators|5|2|$failed"
  "standin|Administrators|14|2|$failed"
  "none|Administrators||2|$failed"
)
for row in "${cases[@]}"; do
  IFS='|' read -r program account standin_status expected_status expected_line <<<"$row"
  name="$program $account ${standin_status:-}"
  expected_out=${expected_line:+$expected_line$'\r\n'}
  cd "$scratch/$program"
  # @echo off makes the batch print only what the recipe echoes.
  printf '@echo off\nset ERRORLEVEL=0\n%s\n' "${recipe//-u svc_backup/-u $account}" | write_batch recipe.bat
  run env GRANTRIGHT_STANDIN_STATUS="$standin_status" wine cmd /c recipe.bat
  expect_eq "$name: exit status of the batch" "$expected_status" "$status"
  expect_bytes "$name: what the batch printed" "$expected_out" "$scratch/out"
done
echo "cmd recipe: ok"
