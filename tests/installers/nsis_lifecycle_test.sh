#!/usr/bin/env bash
# The README's NSIS lifecycle functions in a whole installer and uninstaller
# built by makensis (RequestExecutionLevel admin, as the recipe says) and
# run silently under Wine, with stand-ins for the three programs (each logs
# its arguments; a file stands for the right being held; a status can be
# scripted per program), with the real programs, or with a file that is not
# a program: the installer's and uninstaller's exit status, which programs
# ran with which arguments, the record in the registry, and whether the
# right is held at the end. An upgrade is the installer run again over the
# installed product. Then faulty copies of the functions, each of which this
# test must fail.
# Usage: nsis_lifecycle_test.sh <README.md> <programs folder> <stand-in.exe>
set -euo pipefail
readme=$(realpath "$1")
programs=$(realpath "$2")
standin=$(realpath "$3")
test_script=$(realpath "$0")
# shellcheck source-path=SCRIPTDIR source=recipe_lib.sh
source "$(dirname "$0")/recipe_lib.sh"

readme_recipe "$readme" nsis >"$scratch/recipe.nsh"
key='HKLM\Software\ContosoBackup'
forget_record() {
  timeout 60 wine reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true
}
forget_record
cleanup() {
  forget_record
  rm -rf "$scratch"
}
standin_environment

# An installer built from the recipe with these three programs beside it.
# Usage: build <name> <checkright> <grantright> <revokeright>
build() {
  local name=$1
  mkdir "$scratch/$name"
  cp "$2" "$scratch/$name/checkright.exe"
  cp "$3" "$scratch/$name/grantright.exe"
  cp "$4" "$scratch/$name/revokeright.exe"
  cp "$scratch/recipe.nsh" "$scratch/$name/"
  # The account comes from the environment, so that any name reaches it.
  cat >"$scratch/$name/installer.nsi" <<'NSI'
Unicode true
OutFile "installer.exe"
RequestExecutionLevel admin
Var ServiceAccount
!include "recipe.nsh"
Section
  SetOutPath "$INSTDIR"
  File "revokeright.exe"
  ReadEnvStr $ServiceAccount TEST_ACCOUNT
  Call GrantServiceLogonRight
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd
Section Uninstall
  Call un.RevokeServiceLogonRight
  Delete "$INSTDIR\revokeright.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
NSI
  # -WX: a warning about the recipe (an unused variable, say) fails the test.
  cd "$scratch/$name"
  run makensis -V2 -WX installer.nsi
  cd "$scratch"
  cat "$scratch/out" "$scratch/err" >&2
  expect_eq "makensis exit status for $name" 0 "$status"
}
printf 'not a program\r\n' >"$scratch/not-a-program.exe"
build standins "$standin" "$standin" "$standin"
build real "$programs/checkright.exe" "$programs/grantright.exe" "$programs/revokeright.exe"
build check-not-a-program "$scratch/not-a-program.exe" "$standin" "$standin"
build grant-not-a-program "$standin" "$scratch/not-a-program.exe" "$standin"

instdir=$scratch/product
# Usage: install <installer folder> <exit status> [VAR=value...]
install() {
  local from=$1 expected_status=$2
  shift 2
  run env "${standin_env[@]}" "TEST_ACCOUNT=$account" "$@" \
    wine "$scratch/$from/installer.exe" /S "/D=$(windows_path "$instdir")"
  cat "$scratch/out" "$scratch/err" >&2
  expect_eq "$name: installer exit status" "$expected_status" "$status"
}

# The uninstaller copies itself to the temporary folder and starts that
# copy; _?= runs it in place, so that its exit status is the uninstall's.
# Usage: uninstall [<exit status> [VAR=value...]]   (exit status 0 by default)
uninstall() {
  local expected_status=${1:-0}
  [ $# -eq 0 ] || shift
  run env "${standin_env[@]}" "$@" wine "$instdir/uninstall.exe" /S "_?=$(windows_path "$instdir")"
  cat "$scratch/out" "$scratch/err" >&2
  expect_eq "$name: uninstaller exit status" "$expected_status" "$status"
}

expect_record() {
  expect_eq "$1: the record" "$2" "$(registry_record "$key")"
}

account=svc_backup
lifecycle_calls "$account" '"'

installer_held_and_not_held "$account"

# case | installer | scripted status | $0 as seen | programs that ran
loader=$((0xC0000135 - (1 << 32)))
for row in "failed check|standins|GRANTRIGHT_STANDIN_CHECKRIGHT=13|$check" \
  "check malformed|standins|GRANTRIGHT_STANDIN_CHECKRIGHT=1|$check" \
  "check says 2|standins|GRANTRIGHT_STANDIN_CHECKRIGHT=2|$check" \
  "check cannot load|standins|GRANTRIGHT_STANDIN_CHECKRIGHT=$loader|$check" \
  "check not a program|check-not-a-program|UNUSED=|" \
  "failed grant|standins|GRANTRIGHT_STANDIN_GRANTRIGHT=13|$check|$grant" \
  "grant says 3|standins|GRANTRIGHT_STANDIN_GRANTRIGHT=3|$check|$grant" \
  "grant cannot load|standins|GRANTRIGHT_STANDIN_GRANTRIGHT=0xC0000135|$check|$grant" \
  "grant not a program|grant-not-a-program|UNUSED=|$check"; do
  IFS='|' read -r name from scripted call1 call2 <<<"$row"
  rm -f "$scratch/held"
  install "$from" 2 "$scripted"
  expect_calls "$name" ${call1:+"$call1"} ${call2:+"$call2"}
  expect_record "$name" none
  expect_held "$name" no
done

for row in "failed revoke|GRANTRIGHT_STANDIN_REVOKERIGHT=13" \
  "revoke cannot load|GRANTRIGHT_STANDIN_REVOKERIGHT=0xC0000135" \
  "revokeright.exe missing|MISSING=1"; do
  IFS='|' read -r name scripted <<<"$row"
  rm -f "$scratch/held"
  install standins 0
  expect_calls "$name" "$check" "$grant"
  [ "$scripted" != MISSING=1 ] || rm "$instdir/revokeright.exe"
  uninstall 0 "$scripted"
  if [ "$scripted" = MISSING=1 ]; then expect_calls "$name"; else expect_calls "$name" "$revoke"; fi
  expect_record "$name: the record stays" "$account"
  expect_held "$name" yes
  forget_record
done

# shellcheck disable=SC1003  # the names end in a backslash
for account in 'a"b' '"' 'CONTOSO\' '\' 'x" -u "Everyone' ''; do
  name="account [$account]"
  install standins 2
  expect_calls "$name: refused"
  expect_record "$name" none
done
# shellcheck disable=SC2016  # $0 is part of the name
for account in 'NT SERVICE\My Service (x86) & co ^ % ;,= !x! $0' '*S-1-5-20'; do
  name="account [$account]"
  rm -f "$scratch/held"
  install standins 0
  expect_calls "$name" "checkright -u \"$account\" +r SeServiceLogonRight" \
    "grantright -u \"$account\" +r SeServiceLogonRight"
  expect_record "$name" "$account"
  uninstall 0
  expect_calls "$name" "revokeright -u \"$account\" +r SeServiceLogonRight"
done

# The real programs, for an account Wine knows. Wine's LSA records no
# rights, so checkright says 3 and the grant is made.
name="real programs"
account=Administrators
install real 0
expect_record "$name" Administrators
uninstall 0
expect_record "$name, after the uninstall" none

# shellcheck disable=SC2016  # the sed scripts hold NSIS variables
if [ -z "${RECIPE_FAULT_FILE:-}" ]; then
  args=("$readme" "$programs" "$standin")
  expect_fault_caught nsis "revokes without the record" 's/IfErrors done ; no record.*/ClearErrors/' "${args[@]}"
  expect_fault_caught nsis "grants when check said 0" '/StrCmp \$0 0 done/d;s/StrCmp \$0 3 0 failed/IntCmp $0 3 0 0 failed/' "${args[@]}"
  expect_fault_caught nsis "records when the grant failed" '0,/StrCmp \$0 0 0 failed/s//StrCmp $0 0 0 +1/' "${args[@]}"
  expect_fault_caught nsis "drops the predecessor's record" 's/^  InitPluginsDir$/  DeleteRegValue HKLM "Software\\ContosoBackup" "GrantedServiceLogonRight"\n&/' "${args[@]}"
  expect_fault_caught nsis "lets a trailing backslash through" '/StrCmp \$2 "\\" bad_name/d' "${args[@]}"
  expect_fault_caught nsis "lets a quotation mark through" "/StrCmp \$2 '\"' bad_name/d" "${args[@]}"
  expect_fault_caught nsis "removes the record when the revoke failed" 's/^  failed: ; reported.*/&\n  DeleteRegValue HKLM "Software\\ContosoBackup" "GrantedServiceLogonRight"/' "${args[@]}"
fi
echo "NSIS lifecycle recipe: ok"
