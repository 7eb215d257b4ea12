#!/usr/bin/env bash
# The README's Inno Setup recipe in a whole Setup compiled by the real
# ISCC.exe under Wine and run with /VERYSILENT: the Setup's exit code, what
# the recipe said in the Setup's log, and whether anything was installed.
# A Setup needs a display even when silent, which the shared Wine server of
# the other tests lacks: this test has a prefix, a server and an Xvfb of its
# own, and stops both when it ends.
# Usage: inno_recipe_test.sh <README.md> <grantright.exe> <stand-in.exe> <ISCC.exe>
set -euo pipefail
readme=$1
exe=$(realpath "$2")
standin=$(realpath "$3")
iscc=$(realpath -m "$4")
# shellcheck source-path=SCRIPTDIR source=recipe_lib.sh
source "$(dirname "$0")/recipe_lib.sh"
[ -f "$iscc" ] || fail "no Inno Setup compiler at $iscc: run scripts/setup"

readme_recipe "$readme" inno >"$scratch/recipe.pas"
printf 'not a program\r\n' >"$scratch/not-a-program.exe"
cd "$scratch"
# What the recipe needs around it: the program as grantright.exe in [Files]
# (left out when EXE is empty), a ServiceAccount function (account.pas, each
# case's own), and a Setup that installs into the folder /DIR names.
cat >recipe.iss <<'ISS'
[Setup]
AppName=grantright recipe
AppVersion=1.0
DefaultDirName={tmp}\unused
PrivilegesRequired=lowest
Uninstallable=no
DisableProgramGroupPage=yes
OutputDir=.
OutputBaseFilename=inno-recipe

[Files]
#if EXE != ""
Source: "{#EXE}"; DestDir: "{app}"; DestName: "grantright.exe"
#endif

[Code]
#include "account.pas"
#include "recipe.pas"
ISS

# Every Wine process here is stopped within this many seconds.
limit=180
xvfb_pid=
cleanup() {
  timeout "$limit" wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    # Asked to stop, Xvfb removes its lock and socket; one that has not
    # stopped within 10 s is killed, so the wait ends.
    kill "$xvfb_pid" 2>/dev/null || true
    (sleep 10 && kill -KILL "$xvfb_pid") </dev/null >/dev/null 2>&1 &
    local watchdog=$!
    wait "$xvfb_pid" 2>/dev/null || true
    kill "$watchdog" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}

# A display of our own: Xvfb picks a free number and writes it once it
# listens. Only then does the server of this prefix start, so that it and
# every Setup see the display. A random cookie keeps other users off it.
timeout "$limit" wineserver -k >/dev/null 2>&1 || true
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
XAUTHORITY=$scratch/Xauthority
export XAUTHORITY
: >"$XAUTHORITY"
xauth -q add :0 . "$cookie"
Xvfb -displayfd 3 -nolisten tcp -auth "$XAUTHORITY" 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
  sleep 0.1
done
[ -s "$scratch/display" ] || fail "Xvfb wrote no display number within 10 s"
DISPLAY=:$(head -n 1 "$scratch/display")
export DISPLAY
xauth -q add "$DISPLAY" . "$cookie"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  run timeout "$limit" wineboot -i
  expect_eq "wineboot exit status" 0 "$status"
fi

# case | account | the program in [Files] | the stand-in's status | Setup exit code | what the recipe logs
cases=(
  "granted|Administrators|$exe||0|"
  "unknown account|nosuchaccount|$exe||7|Could not grant the service logon right (exit status 13)"
  "account with a quotation mark|Administrators\" \"-u|$exe||7|The account name holds a quotation mark or ends with a backslash"
  "account with a trailing backslash|BUILTIN\\|$exe||7|The account name holds a quotation mark or ends with a backslash"
  "malformed command line|Administrators|$standin|1|7|grantright.exe: malformed command line (exit status 1)"
  "loader failure|Administrators|$standin|0xC0000135|7|grantright.exe did not run to its end (exit status -1073741515)"
  "not a program|Administrators|$scratch/not-a-program.exe||7|Could not start grantright.exe: "
  "grantright.exe missing|Administrators|||1|ExtractTemporaryFile: The file \"grantright.exe\" was not found"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name account program standin_status expected_status expected_log <<<"$row"
  # The account as a Pascal string: ' doubled.
  printf "function ServiceAccount(Param: String): String;\nbegin\n  Result := '%s';\nend;\n" \
    "${account//\'/\'\'}" >account.pas
  run timeout "$limit" wine "$iscc" /Q "/DEXE=${program:+$(windows_path "$program")}" recipe.iss
  cat out err >&2
  expect_eq "$name: ISCC exit status" 0 "$status"
  folder=$scratch/install-${name// /-}
  run env GRANTRIGHT_STANDIN_STATUS="$standin_status" timeout "$limit" wine inno-recipe.exe \
    /VERYSILENT /SUPPRESSMSGBOXES /NORESTART "/DIR=$(windows_path "$folder")" "/LOG=$(windows_path "$scratch/setup.log")"
  expect_eq "$name: Setup exit code" "$expected_status" "$status"
  if [ "$expected_status" = 0 ]; then
    [ -f "$folder/grantright.exe" ] || fail "$name: grantright.exe is not installed"
  else
    grep -qF -- "$expected_log" setup.log || {
      cat setup.log >&2
      fail "$name: the Setup's log does not say: $expected_log"
    }
    if [ -e "$folder" ]; then
      find "$folder" >&2
      fail "$name: the Setup installed files"
    fi
  fi
done
echo "Inno Setup recipe: ok"
