#!/usr/bin/env bash
# The README's NSIS recipe in a whole silent installer built by makensis and
# run under Wine with /S: the installer copies grantright.exe into $INSTDIR,
# runs the recipe for its account and writes what $0 was to a file, with
# "failed:" before it when the recipe stopped the install. Besides
# grantright.exe, the installer may carry a stand-in that ends with a
# loader failure's status, or no program at all.
# Usage: nsis_recipe_test.sh <README.md> <grantright.exe> <stand-in.exe>
set -euo pipefail
readme=$1
exe=$(realpath "$2")
standin=$(realpath "$3")
# shellcheck source-path=SCRIPTDIR source=recipe_lib.sh
source "$(dirname "$0")/recipe_lib.sh"

readme_recipe "$readme" nsis >"$scratch/recipe.nsh"
cd "$scratch"
# What the recipe needs around it: Unicode, $ServiceAccount, grantright.exe
# in $INSTDIR (left out when EXE is empty), and a way to see $0.
cat >recipe.nsi <<'NSI'
Unicode true
OutFile "nsis-recipe.exe"
RequestExecutionLevel user
Var ServiceAccount
Section
  SetOutPath "$INSTDIR"
  !if "${EXE}" != ""
    File "/oname=grantright.exe" "${EXE}"
  !endif
  StrCpy $ServiceAccount "${ACCOUNT}"
  !include "recipe.nsh"
  FileOpen $1 "$INSTDIR\exit-status" w
  FileWrite $1 "$0"
  FileClose $1
SectionEnd
Function .onInstFailed
  FileOpen $1 "$INSTDIR\exit-status" w
  FileWrite $1 "failed:$0"
  FileClose $1
FunctionEnd
NSI

# case | account | the program installed as grantright.exe | installer exit status | $0 as the installer saw it
cases=(
  "granted|Administrators|$exe|0|0"
  "unknown account|nosuchaccount|$exe|2|failed:13"
  "loader failure|Administrators|$standin|2|failed:$((0xC0000135 - (1 << 32)))"
  "grantright.exe missing|Administrators||2|failed:none"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name account program expected_status expected <<<"$row"
  # -WX: a warning about the recipe (an unused variable, say) fails the test.
  run makensis -V2 -WX "-DEXE=$program" "-DACCOUNT=$account" recipe.nsi
  cat out err >&2
  expect_eq "$name: makensis exit status" 0 "$status"
  instdir=$scratch/install-${name// /-}
  run wine nsis-recipe.exe /S "/D=$(windows_path "$instdir")"
  cat out err >&2
  # A silent install that the recipe stopped ends with 2.
  expect_eq "$name: installer exit status" "$expected_status" "$status"
  [ -f "$instdir/exit-status" ] || fail "$name: the installer wrote no exit-status"
  expect_eq "$name: \$0 after the recipe" "$expected" "$(cat "$instdir/exit-status")"
done
echo "NSIS recipe: ok"
