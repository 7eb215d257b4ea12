#!/usr/bin/env bash
# The README's cmd lifecycle script (rights.cmd install | uninstall), saved
# with CR LF and run by Wine's cmd beside stand-ins for the three programs
# (each logs its arguments; a file stands for the right being held; a status
# can be scripted per program), beside the real programs, or with one
# missing: the script's exit status, what it printed, which programs ran
# with which arguments, the record under %ProgramData%, and whether the
# right is held at the end. Then faulty copies of the script, each of which
# this test must fail.
# Usage: cmd_lifecycle_test.sh <README.md> <programs folder> <stand-in.exe>
set -euo pipefail
readme=$(realpath "$1")
programs=$(realpath "$2")
standin=$(realpath "$3")
test_script=$(realpath "$0")
# shellcheck source-path=SCRIPTDIR source=recipe_lib.sh
source "$(dirname "$0")/recipe_lib.sh"

recipe=$(readme_recipe_naming_once "$readme" cmd-lifecycle 'set "account=svc_backup"')
record=$WINEPREFIX/drive_c/ProgramData/ContosoBackup/granted\ SeServiceLogonRight
rm -f "$record"
cleanup() {
  rm -f "$record"
  rm -rf "$scratch"
}

mkdir "$scratch/standins" "$scratch/real"
for program in checkright grantright revokeright; do
  cp "$standin" "$scratch/standins/$program.exe"
  cp "$programs/$program.exe" "$scratch/real/$program.exe"
done
standin_environment

# The script for an account (written as a batch file writes it: % doubled).
write_script() {
  local folder=$1 account=$2 line
  line="set \"account=${account//%/%%}\""
  printf '%s\n' "${recipe//set \"account=svc_backup\"/"$line"}" | write_batch "$folder/rights.cmd"
}

# Usage: step <folder> <install|uninstall> <exit status> <what it prints> [VAR=value...]
step() {
  local folder=$1 which=$2 expected_status=$3 expected_out=$4
  shift 4
  run env "${standin_env[@]}" "$@" wine cmd /c "$(windows_path "$scratch/$folder/rights.cmd")" "$which"
  [ "$status" = "$expected_status" ] || cat "$scratch/out" "$scratch/err" >&2
  expect_eq "$name: $which: exit status" "$expected_status" "$status"
  local printed=
  [ -z "$expected_out" ] || printed="$expected_out "$'\r\n'
  expect_bytes "$name: $which: what it printed" "$printed" "$scratch/out"
}

expect_record() {
  local what=$1 wanted=$2
  if [ "$wanted" = yes ]; then
    [ -f "$record" ] || fail "$what: no record"
  else
    [ ! -e "$record" ] || fail "$what: a record is there"
  fi
}

s=standins
account=svc_backup
lifecycle_calls "$account" '"'
write_script "$scratch/$s" "$account"
lifecycle_held_and_not_held $s

unfinished=": a program did not run to its end"
failed=": could not check, grant or revoke the right (exit status 13)"
malformed=": malformed command line (exit status 1)"
# case | the program's scripted status | exit status | what it prints | programs that ran
install_failures=(
  "failed check|GRANTRIGHT_STANDIN_CHECKRIGHT=13|13|install$failed|$check"
  "check malformed|GRANTRIGHT_STANDIN_CHECKRIGHT=1|1|install$malformed|$check"
  "check says 2|GRANTRIGHT_STANDIN_CHECKRIGHT=2|2|install$unfinished|$check"
  "check says 4|GRANTRIGHT_STANDIN_CHECKRIGHT=4|2|install$unfinished|$check"
  "check says 14|GRANTRIGHT_STANDIN_CHECKRIGHT=14|2|install$unfinished|$check"
  "check cannot load|GRANTRIGHT_STANDIN_CHECKRIGHT=0xC0000135|2|install$unfinished|$check"
  "failed grant|GRANTRIGHT_STANDIN_GRANTRIGHT=13|13|install$failed|$check|$grant"
  "grant malformed|GRANTRIGHT_STANDIN_GRANTRIGHT=1|1|install$malformed|$check|$grant"
  "grant says 3|GRANTRIGHT_STANDIN_GRANTRIGHT=3|2|install$unfinished|$check|$grant"
  "grant cannot load|GRANTRIGHT_STANDIN_GRANTRIGHT=0xC0000135|2|install$unfinished|$check|$grant"
)
for row in "${install_failures[@]}"; do
  IFS='|' read -r name scripted expected_status expected_out call1 call2 <<<"$row"
  rm -f "$scratch/held"
  step $s install "$expected_status" "$expected_out" "$scripted"
  expect_calls "$name" "$call1" ${call2:+"$call2"}
  expect_record "$name" no
  expect_held "$name" no
done

for row in "failed revoke|GRANTRIGHT_STANDIN_REVOKERIGHT=13|13|uninstall$failed" \
  "revoke malformed|GRANTRIGHT_STANDIN_REVOKERIGHT=1|1|uninstall$malformed" \
  "revoke says 3|GRANTRIGHT_STANDIN_REVOKERIGHT=3|2|uninstall$unfinished" \
  "revoke cannot load|GRANTRIGHT_STANDIN_REVOKERIGHT=0xC0000135|2|uninstall$unfinished"; do
  IFS='|' read -r name scripted expected_status expected_out <<<"$row"
  rm -f "$scratch/held"
  step $s install 0 ""
  expect_calls "$name" "$check" "$grant"
  step $s uninstall "$expected_status" "$expected_out" "$scripted"
  expect_calls "$name" "$revoke"
  expect_record "$name: the record stays" yes
  step $s uninstall 0 ""
  expect_calls "$name, again" "$revoke"
  expect_record "$name, again" no
done

# A program that is not there: cmd's own status, 9009.
for program in checkright grantright; do
  name="$program.exe missing"
  mkdir "$scratch/no-$program"
  cp "$scratch/standins/"*.exe "$scratch/no-$program/"
  rm "$scratch/no-$program/$program.exe"
  write_script "$scratch/no-$program" "$account"
  rm -f "$scratch/held"
  step "no-$program" install 2 "install$unfinished"
  expect_record "$name" no
  : >"$scratch/calls"
done
name="revokeright.exe missing"
rm -f "$scratch/held"
step $s install 0 ""
: >"$scratch/calls"
rm "$scratch/standins/revokeright.exe"
step $s uninstall 2 "uninstall$unfinished"
expect_record "$name: the record stays" yes
cp "$standin" "$scratch/standins/revokeright.exe"
step $s uninstall 0 ""
expect_calls "$name, again" "$revoke"
expect_record "$name, again" no

# Account names refused before any program runs.
# shellcheck disable=SC1003  # the names end in a backslash
for account in 'a"b' '"' 'CONTOSO\' '\' 'x" -u "Everyone' ''; do
  name="account [$account]"
  write_script "$scratch/$s" "$account"
  for which in install uninstall; do
    step $s $which 1 "the account name is empty, holds a quotation mark or ends with a backslash"
    expect_calls "$name: refused at $which"
  done
done
# Account names that reach every program exactly as typed (or, for a % or a
# !, are refused: Wine's cmd expands them once more).
for account in 'NT SERVICE\My Service (x86) & co ^ ;,=' '*S-1-5-20' 'a%PATH%b' 'svc 100%' 'a!b' 'x!PATH!y'; do
  name="account [$account]"
  write_script "$scratch/$s" "$account"
  rm -f "$scratch/held"
  run env "${standin_env[@]}" wine cmd /c "$(windows_path "$scratch/$s/rights.cmd")" install
  if [ "$status" = 1 ] && [[ $account == *[%!]* ]]; then
    echo "$name: refused under Wine"
    expect_calls "$name: refused"
    continue
  fi
  expect_eq "$name: exit status" 0 "$status"
  expect_calls "$name" "checkright -u \"$account\" +r SeServiceLogonRight" \
    "grantright -u \"$account\" +r SeServiceLogonRight"
  step $s uninstall 0 ""
  expect_calls "$name" "revokeright -u \"$account\" +r SeServiceLogonRight"
done
name="no step named"
write_script "$scratch/$s" svc_backup
run env "${standin_env[@]}" wine cmd /c "$(windows_path "$scratch/$s/rights.cmd")"
expect_eq "$name: exit status" 1 "$status"
expect_calls "$name"

# The real programs, for an account Wine knows. Wine's LSA records no
# rights, so checkright says 3 every time and the grant is made again.
name="real programs"
write_script "$scratch/real" Administrators
step real install 0 ""
expect_record "$name" yes
step real uninstall 0 ""
expect_record "$name, after the uninstall" no

if [ -z "${RECIPE_FAULT_FILE:-}" ]; then
  args=("$readme" "$programs" "$standin")
  expect_fault_caught cmd-lifecycle "revokes without the record" '/if not exist "%record%" exit \/b 0/d' "${args[@]}"
  expect_fault_caught cmd-lifecycle "grants when check said 0" 's/if errorlevel 3 goto grant/if errorlevel 0 goto grant/' "${args[@]}"
  expect_fault_caught cmd-lifecycle "records when the grant failed" '/^"%here%grantright.exe"/a\
>"%record%" echo granted' "${args[@]}"
  expect_fault_caught cmd-lifecycle "drops the predecessor's record" '/^:install$/a\
del "%record%" 2>nul' "${args[@]}"
  expect_fault_caught cmd-lifecycle "lets a trailing backslash through" '/goto badname$/{/~-1/d}' "${args[@]}"
  expect_fault_caught cmd-lifecycle "lets a quotation mark through" 's/(endlocal) else (goto badname)/(endlocal) else (endlocal)/' "${args[@]}"
  expect_fault_caught cmd-lifecycle "takes a loader failure for success" '/if not errorlevel 0 goto unfinished/d' "${args[@]}"
  expect_fault_caught cmd-lifecycle "removes the record when the revoke failed" '/^"%here%revokeright.exe"/a\
del "%record%"' "${args[@]}"
fi
echo "cmd lifecycle recipe: ok"
