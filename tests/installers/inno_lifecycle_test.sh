#!/usr/bin/env bash
# The README's Inno Setup lifecycle code in a whole Setup compiled by the
# real ISCC.exe under Wine (PrivilegesRequired=admin, as the recipe says)
# and run with /VERYSILENT, and its uninstaller, with stand-ins for the three
# programs (each logs its arguments; a file stands for the right being held;
# a status can be scripted per program), with the real programs, with a file
# that is not a program, or with checkright.exe left out of [Files]: the
# exit codes, which programs ran with which arguments, the record in the
# registry, and whether the right is held at the end. An upgrade is the
# Setup run again over the installed product; a rollback, an install that
# the test's own code aborts after the recipe granted. Then faulty copies of
# the recipe, each of which this test must fail. A Setup needs a display:
# this test has a prefix, a server and an Xvfb of its own.
# Usage: inno_lifecycle_test.sh <README.md> <programs folder> <stand-in.exe> <ISCC.exe>
set -euo pipefail
readme=$(realpath "$1")
programs=$(realpath "$2")
standin=$(realpath "$3")
iscc=$(realpath -m "$4")
test_script=$(realpath "$0")
# shellcheck source-path=SCRIPTDIR source=recipe_lib.sh
source "$(dirname "$0")/recipe_lib.sh"
[ -f "$iscc" ] || fail "no Inno Setup compiler at $iscc: run scripts/setup"

readme_recipe "$readme" inno >"$scratch/recipe.pas"
key='HKLM\Software\ContosoBackup'
forget_record() {
  timeout 60 wine reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true
}
# Every Wine process here is stopped within this many seconds.
limit=180
cleanup() {
  forget_record
  own_display_stop
  rm -rf "$scratch"
}
own_display_start
forget_record
standin_environment

# A Setup built from the recipe with these programs beside it (checkright
# left out of [Files] when its path is empty).
# Usage: build <name> <checkright> <grantright> <revokeright>
build() {
  local name=$1
  mkdir "$scratch/$name"
  [ -z "$2" ] || cp "$2" "$scratch/$name/checkright.exe"
  cp "$3" "$scratch/$name/grantright.exe"
  cp "$4" "$scratch/$name/revokeright.exe"
  cp "$scratch/recipe.pas" "$scratch/$name/"
  {
    cat <<'ISS'
[Setup]
AppId=ContosoBackupRecipeTest
AppName=grantright lifecycle recipe
AppVersion=1.0
DefaultDirName={tmp}\unused
PrivilegesRequired=admin
DisableProgramGroupPage=yes
OutputDir=.
OutputBaseFilename=setup

[Files]
ISS
    [ -z "$2" ] || echo 'Source: "checkright.exe"; Flags: dontcopy'
    cat <<'ISS'
Source: "grantright.exe"; Flags: dontcopy
Source: "revokeright.exe"; Flags: dontcopy
Source: "revokeright.exe"; DestDir: "{app}"
Source: "grantright.exe"; DestDir: "{app}"; DestName: "late.exe"

[Code]
// The account comes from the environment, so that any name reaches it.
function ServiceAccount(Param: String): String;
begin
  Result := GetEnv('TEST_ACCOUNT');
end;

#include "recipe.pas"

ISS
  } >"$scratch/$name/setup.iss"
  cd "$scratch/$name"
  run timeout "$limit" wine "$iscc" /Q setup.iss
  cd "$scratch"
  cat "$scratch/out" "$scratch/err" >&2
  expect_eq "ISCC exit status for $name" 0 "$status"
}
printf 'not a program\r\n' >"$scratch/not-a-program.exe"
build standins "$standin" "$standin" "$standin"
build real "$programs/checkright.exe" "$programs/grantright.exe" "$programs/revokeright.exe"
build check-not-a-program "$scratch/not-a-program.exe" "$standin" "$standin"
build grant-not-a-program "$standin" "$scratch/not-a-program.exe" "$standin"
build no-checkright "" "$standin" "$standin"

instdir=$scratch/product
# The exit code of a Setup that failed while it installed, and rolled back
# (Inno Setup logs the failed copy as "User canceled the installation").
rollback_code=5
# Usage: install <Setup folder> <exit code> [VAR=value...]
install() {
  local from=$1 expected_status=$2
  shift 2
  run env "${standin_env[@]}" "TEST_ACCOUNT=$account" "$@" timeout "$limit" \
    wine "$scratch/$from/setup.exe" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART \
    "/DIR=$(windows_path "$instdir")" "/LOG=$(windows_path "$scratch/setup.log")"
  if [ "$status" != "$expected_status" ]; then
    cat "$scratch/setup.log" >&2
    fail "$name: Setup exit code: expected [$expected_status], got [$status]"
  fi
}

# Usage: uninstall [VAR=value...]
uninstall() {
  run env "${standin_env[@]}" "$@" timeout "$limit" wine "$instdir/unins000.exe" /VERYSILENT \
    /SUPPRESSMSGBOXES /NORESTART "/LOG=$(windows_path "$scratch/uninstall.log")"
  if [ "$status" != 0 ]; then
    cat "$scratch/uninstall.log" >&2
    fail "$name: uninstaller exit code: expected [0], got [$status]"
  fi
  # The uninstaller starts a copy of itself from the temporary folder and
  # ends: the uninstall is over once every process of this prefix is.
  timeout "$limit" wineserver -w
  [ ! -e "$instdir/unins000.exe" ] || fail "$name: the uninstall left unins000.exe"
}

expect_log() {
  grep -qF -- "$2" "$scratch/$3" || {
    cat "$scratch/$3" >&2
    fail "$1: the $3 does not say: $2"
  }
}

expect_record() {
  expect_eq "$1: the record" "$2" "$(registry_record "$key")"
}

account=svc_backup
lifecycle_calls "$account" '"'

installer_held_and_not_held "$account"

# case | Setup | scripted status | what the Setup logs | programs that ran
loader=$((0xC0000135 - (1 << 32)))
for row in "failed check|standins|GRANTRIGHT_STANDIN_CHECKRIGHT=13|checkright.exe failed or did not run to its end (exit status 13)|$check" \
  "check malformed|standins|GRANTRIGHT_STANDIN_CHECKRIGHT=1|(exit status 1)|$check" \
  "check says 2|standins|GRANTRIGHT_STANDIN_CHECKRIGHT=2|(exit status 2)|$check" \
  "check cannot load|standins|GRANTRIGHT_STANDIN_CHECKRIGHT=$loader|(exit status -1073741515)|$check" \
  "check not a program|check-not-a-program|UNUSED=|Could not start checkright.exe: |" \
  "failed grant|standins|GRANTRIGHT_STANDIN_GRANTRIGHT=13|grantright.exe failed or did not run to its end (exit status 13)|$check|$grant" \
  "grant says 3|standins|GRANTRIGHT_STANDIN_GRANTRIGHT=3|(exit status 3)|$check|$grant" \
  "grant cannot load|standins|GRANTRIGHT_STANDIN_GRANTRIGHT=0xC0000135|(exit status -1073741515)|$check|$grant" \
  "grant not a program|grant-not-a-program|UNUSED=|Could not start grantright.exe: |$check"; do
  IFS='|' read -r name from scripted logged call1 call2 <<<"$row"
  rm -f "$scratch/held"
  install "$from" 7 "$scripted"
  expect_log "$name" "$logged" setup.log
  expect_calls "$name" ${call1:+"$call1"} ${call2:+"$call2"}
  expect_record "$name" none
  expect_held "$name" no
done

for row in "failed revoke|GRANTRIGHT_STANDIN_REVOKERIGHT=13|failed or did not run to its end (exit status 13)" \
  "revoke cannot load|GRANTRIGHT_STANDIN_REVOKERIGHT=0xC0000135|(exit status -1073741515)" \
  "revokeright.exe missing|MISSING=1|Could not start revokeright.exe: "; do
  IFS='|' read -r name scripted reported <<<"$row"
  rm -f "$scratch/held"
  install standins 0
  expect_calls "$name" "$check" "$grant"
  [ "$scripted" != MISSING=1 ] || rm "$instdir/revokeright.exe"
  uninstall "$scripted"
  if [ "$scripted" = MISSING=1 ]; then expect_calls "$name"; else expect_calls "$name" "$revoke"; fi
  expect_log "$name" "$reported" uninstall.log
  expect_record "$name: the record stays" "$account"
  expect_held "$name" yes
  forget_record
done

name="checkright.exe missing"
rm -f "$scratch/held"
install no-checkright 1
expect_log "$name" 'ExtractTemporaryFile: The file "checkright.exe" was not found' setup.log
expect_calls "$name"
expect_record "$name" none

# A folder where Setup copies late.exe, after revokeright.exe: the copy
# fails, and Setup rolls back.
name="rollback"
rm -f "$scratch/held"
mkdir -p "$instdir/late.exe"
install standins "$rollback_code"
expect_log "$name" "Rolling back changes." setup.log
expect_calls "$name" "$check" "$grant" "$revoke"
expect_held "$name" no
expect_record "$name" none
[ ! -e "$instdir/revokeright.exe" ] || fail "$name: the Setup left revokeright.exe"
rmdir "$instdir/late.exe"

name="rollback of an upgrade"
install standins 0
expect_calls "$name" "$check" "$grant"
rm "$instdir/late.exe"
mkdir "$instdir/late.exe"
install standins "$rollback_code"
rmdir "$instdir/late.exe"
expect_calls "$name" "$check" # v1 granted, so this Setup revokes nothing
expect_held "$name" yes
expect_record "$name" "$account"
uninstall
expect_calls "$name, uninstall" "$revoke"
expect_record "$name, after the uninstall" none

# shellcheck disable=SC1003  # the names end in a backslash
for account in 'a"b' '"' 'CONTOSO\' '\' 'x" -u "Everyone' ''; do
  name="account [$account]"
  install standins 7
  expect_log "$name" "The account name is empty, holds a quotation mark or ends with a backslash" setup.log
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
  uninstall
  expect_calls "$name" "revokeright -u \"$account\" +r SeServiceLogonRight"
done

# The real programs, for an account Wine knows. Wine's LSA records no
# rights, so checkright says 3 and the grant is made.
name="real programs"
account=Administrators
install real 0
expect_record "$name" Administrators
uninstall
expect_record "$name, after the uninstall" none

# shellcheck disable=SC2016  # the sed scripts hold NSIS variables
if [ -z "${RECIPE_FAULT_FILE:-}" ]; then
  args=("$readme" "$programs" "$standin" "$iscc")
  expect_fault_caught inno "revokes without the record" 's/and RegQueryStringValue(HKLM, RecordKey, RecordValue, Account)/and (RegQueryStringValue(HKLM, RecordKey, RecordValue, Account) or True)/' "${args[@]}"
  expect_fault_caught inno "grants when check said 0" "s/if (Status = 0) or (Result <> '') then exit;/if Result <> '' then exit;/;s/if Status <> 3 then begin/if (Status <> 3) and (Status <> 0) then begin/" "${args[@]}"
  expect_fault_caught inno "records when the grant failed" "s/^  Status := RunRightProgram(ExpandConstant('{tmp}.grantright.exe'), Account, Result);/  RegWriteStringValue(HKLM, RecordKey, RecordValue, Account);\n&/" "${args[@]}"
  expect_fault_caught inno "drops the predecessor's record" "s/^  ExtractTemporaryFile('checkright.exe');/  RegDeleteValue(HKLM, RecordKey, RecordValue);\n&/" "${args[@]}"
  expect_fault_caught inno "lets a trailing backslash through" '/if not Result then Result := Account\[Length(Account)\]/d' "${args[@]}"
  expect_fault_caught inno "lets a quotation mark through" "s/ or (Pos('\"', Account) > 0)//" "${args[@]}"
  expect_fault_caught inno "removes the record when the revoke failed" 's/^  Log(Error);/&\n  RegDeleteValue(HKLM, RecordKey, RecordValue);/' "${args[@]}"
  expect_fault_caught inno "revokes at a rollback what it did not grant" 's/if GrantedNow and not InstallDone then/if not InstallDone then/' "${args[@]}"
fi
echo "Inno Setup lifecycle recipe: ok"
