#!/usr/bin/env bash
# The README's PowerShell lines, run by PowerShell 7.6.10 on Linux (the .NET
# tool scripts/setup installs): the grant recipe as a script beside a
# grantright.exe (the real one or the stand-in, run under Wine), the checksum
# lines in a folder with an archive and its SHA256SUMS, and the part of the
# remoting recipe that reads Invoke-Command's results. Each case checks the
# exit status of pwsh and the message the script threw, if any; then copies
# of each recipe with one fault each must fail the case that exists for it.
# The lifecycle script runs beside stand-ins (or the real programs) for
# checkright.exe, grantright.exe and revokeright.exe, with $env:ProgramData
# a scratch folder: its exit status, standard error, the programs that ran
# with which arguments, and the record file.
# Exits 77 (skipped, with the reason) where there is no pwsh.
# Usage: powershell_recipe_test.sh <pwsh> grant <README.md> <grantright.exe> <stand-in.exe>
#        powershell_recipe_test.sh <pwsh> lifecycle <README.md> <programs folder> <stand-in.exe>
#        powershell_recipe_test.sh <pwsh> checksum|remoting <README.md>
# (and, for the fault copies, the same with grant-cases, lifecycle-cases,
# checksum-cases or remoting-cases and a file holding the recipe in place of README.md)
# shellcheck disable=SC2016  # PowerShell's own $ in single quotes
set -euo pipefail
pwsh=$1
mode=$2
readme=$3
if [ ! -x "$pwsh" ]; then
  echo "SKIP: no PowerShell at $pwsh (scripts/setup installs it where the .NET SDK's dotnet is)"
  exit 77
fi
# shellcheck source-path=SCRIPTDIR source=recipe_lib.sh
source "$(dirname "$0")/recipe_lib.sh"

# No colour in pwsh's error view, and no attempt to reach the network.
export NO_COLOR=1 POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off

# Runs a script file the way a user does (its $PSScriptRoot is its folder),
# from the folder given, or the scratch folder.
run_script() {
  local script=$1 folder=${2:-$scratch}
  run bash -c 'cd "$1" && exec "${@:2}"' - "$folder" "$pwsh" -NoLogo -NoProfile -NonInteractive -File "$script"
}

# The message of the error that ended the script, out of pwsh's error view
# on standard error (the lines under the ~~~ mark, which it folds at spaces),
# or nothing.
thrown_message() {
  awk '
    /^     \| *~+$/ { message = ""; taken = 1; next }
    taken && /^     \| / { line = substr($0, 8); message = message == "" ? line : message " " line; next }
    { taken = 0 }
    END { printf "%s", message }' "$scratch/err"
}

expect_outcome() {
  local name=$1 expected_status=$2 expected_message=$3
  local message
  message=$(thrown_message)
  if [ "$expected_status" != "$status" ] || [ "$expected_message" != "$message" ]; then
    cat "$scratch/err" >&2
  fi
  expect_eq "$name: exit status of pwsh" "$expected_status" "$status"
  expect_eq "$name: what the script threw" "$expected_message" "$message"
}

# Runs "$0" on a copy of recipe NAME with one fault (the sed expression): it
# must fail, at the case named.
expect_fault_caught() {
  local name=$1 change=$2 caught_by=$3 recipe=$4
  shift 4
  local copy=$scratch/fault-$name.ps1
  printf '%s\n' "$recipe" | sed "$change" >"$copy"
  if cmp -s <(printf '%s\n' "$recipe") "$copy"; then
    fail "fault $name: [$change] changes nothing in the recipe"
  fi
  local fault_status=0
  "$0" "$pwsh" "$mode-cases" "$copy" "$@" >"$scratch/fault.out" 2>"$scratch/fault.err" </dev/null || fault_status=$?
  if [ "$fault_status" != 1 ] || ! grep -qF -- "FAIL: $caught_by" "$scratch/fault.err"; then
    cat "$scratch/fault.err" >&2
    fail "fault $name: the recipe test did not fail at case [$caught_by] (exit status $fault_status)"
  fi
  echo "fault $name caught: $(grep '^FAIL: ' "$scratch/fault.err")"
}

# A PowerShell string literal of the text.
ps_literal() {
  printf "'%s'" "${1//\'/\'\'}"
}

# The grant recipe. grantright.exe beside it is a script that pwsh starts
# through its #! line: it records its arguments, then runs the real
# program (or the stand-in) under Wine.
grant_cases() {
  local recipe=$1 exe=$2 standin=$3
  mkdir "$scratch/real" "$scratch/standin" "$scratch/none" "$scratch/unstartable"
  local program folder target
  for program in real standin unstartable; do
    folder=$scratch/$program
    if [ "$program" = standin ]; then target=$standin; else target=$exe; fi
    {
      echo '#!/usr/bin/env bash'
      printf 'printf "[%%s]\\n" "$@" >%q\n' "$scratch/arguments"
      printf 'exec wine %q "$@"\n' "$target"
    } >"$folder/grantright.exe"
    chmod +x "$folder/grantright.exe"
  done
  chmod -x "$scratch/unstartable/grantright.exe"

  local long_name
  long_name=$(printf 'a%.0s' {1..256})
  local stopped="grantright did not run to its end (exit status"
  # program | account | the stand-in's status | exit status of pwsh | the message it threw | arguments, or "not started"
  local cases=(
    "real|Administrators||0||[-u][Administrators]"
    "real|NT AUTHORITY\\NETWORK SERVICE||0||[-u][NT AUTHORITY\\NETWORK SERVICE]"
    "real|nosuchaccount||1|grantright could not grant the right to nosuchaccount (exit status 13)|[-u][nosuchaccount]"
    "real|$long_name||1|grantright: malformed command line (exit status 1)|[-u][$long_name]"
    "real|||1|bad account name: []|not started"
    "real|svc\"x||1|bad account name: [svc\"x]|not started"
    "real|CONTOSO\\||1|bad account name: [CONTOSO\\]|not started"
    # A status reaches Linux as its last byte (0xC0000135 as 0x35), or as 1
    # when that byte is 0.
    "standin|Administrators|0xC0000135|1|$stopped 53)|[-u][Administrators]"
    "standin|Administrators|0x100|1|grantright: malformed command line (exit status 1)|[-u][Administrators]"
    "standin|Administrators|5|1|$stopped 5)|[-u][Administrators]"
    "standin|Administrators|14|1|$stopped 14)|[-u][Administrators]"
    "none|Administrators||1|$scratch/none/grantright.exe is missing|not started"
  )
  local row account standin_status expected_status expected_message expected_arguments name arguments
  for row in "${cases[@]}"; do
    IFS='|' read -r program account standin_status expected_status expected_message expected_arguments <<<"$row"
    name="$program ${account:0:30} $standin_status"
    printf '%s\n' "${recipe//"'svc_backup'"/$(ps_literal "$account")}" >"$scratch/$program/recipe.ps1"
    rm -f "$scratch/arguments"
    GRANTRIGHT_STANDIN_STATUS=$standin_status run_script "$scratch/$program/recipe.ps1"
    expect_outcome "$name" "$expected_status" "$expected_message"
    expect_bytes "$name: standard output" "" "$scratch/out"
    arguments="not started"
    [ ! -e "$scratch/arguments" ] || arguments=$(tr -d '\n' <"$scratch/arguments")
    expect_eq "$name: arguments of grantright.exe" "$expected_arguments" "$arguments"
    if [ "$expected_status" = 0 ]; then
      expect_bytes "$name: standard error" "" "$scratch/err"
    elif [ "$program $account" = "real nosuchaccount" ]; then
      expect_eq "$name: grantright's report, first on standard error" $'GetAccountSid error!\r' "$(head -n 1 "$scratch/err")"
    fi
  done

  # A grantright.exe that cannot be started: pwsh's own error ends the script.
  printf '%s\n' "${recipe//"'svc_backup'"/$(ps_literal Administrators)}" >"$scratch/unstartable/recipe.ps1"
  rm -f "$scratch/arguments"
  run_script "$scratch/unstartable/recipe.ps1"
  expect_eq "unstartable: exit status of pwsh" 1 "$status"
  [ ! -e "$scratch/arguments" ] || fail "unstartable: grantright.exe was started"
  case $(thrown_message) in
    "Program 'grantright.exe' failed to run: "*) ;;
    *) cat "$scratch/err" >&2; fail "unstartable: pwsh's error for a program it could not start" ;;
  esac
}

checksum_cases() {
  local recipe=$1
  local archive=grantright-1.2.0-windows.zip
  local cases=(
    # folder | exit status of pwsh | the message it threw | standard output
    "match|0||$archive matches SHA256SUMS"
    "match-crlf|0||$archive matches SHA256SUMS"
    "mismatch|1|$archive does not match SHA256SUMS|"
    "no-archive|1|Could not find file '$scratch/no-archive/$archive'.|"
    "no-sums|1|Cannot find path '.\\SHA256SUMS' because it does not exist.|"
    "two-lines|1|SHA256SUMS should hold one line|"
    "empty-sums|1|SHA256SUMS should hold one line|"
  )
  local row folder expected_status expected_message expected_out
  for row in "${cases[@]}"; do
    IFS='|' read -r folder expected_status expected_message expected_out <<<"$row"
    mkdir "$scratch/$folder"
    printf 'PK\003\004 not a real archive\n' >"$scratch/$folder/$archive"
    # sha256sum's own line: lower-case hash, two spaces, the name.
    (cd "$scratch/$folder" && sha256sum "$archive" >SHA256SUMS)
    case $folder in
      match-crlf) sed -i 's/$/\r/' "$scratch/$folder/SHA256SUMS" ;;
      mismatch) printf 'X' >>"$scratch/$folder/$archive" ;;
      no-archive) rm "$scratch/$folder/$archive" ;;
      no-sums) rm "$scratch/$folder/SHA256SUMS" ;;
      two-lines) (cd "$scratch/$folder" && sha256sum "$archive" >>SHA256SUMS) ;;
      empty-sums) : >"$scratch/$folder/SHA256SUMS" ;;
    esac
    printf '%s\n' "$recipe" >"$scratch/$folder.ps1"
    run_script "../$folder.ps1" "$scratch/$folder"
    expect_outcome "$folder" "$expected_status" "$expected_message"
    expect_bytes "$folder: standard output" "${expected_out:+$expected_out$'\n'}" "$scratch/out"
  done
}

# The remoting recipe, from the line after its Invoke-Command: $results as
# Invoke-Command returns them (each object with the PSComputerName and
# RunspaceId of its machine) and $errors with one machine not reached.
remoting_cases() {
  local recipe=$1
  local reading=${recipe#*$'\n}\n'}
  if [ "$reading" = "$recipe" ] || [[ $reading != '$failed = $results '* ]]; then
    fail "in the remoting recipe, a line '}' must end Invoke-Command, and \$failed = \$results follow it"
  fi
  cat >"$scratch/remoting.ps1" <<EOF
function Result(\$computer, \$status) {
  [pscustomobject]@{ Status = \$status } |
    Add-Member -NotePropertyMembers @{ PSComputerName = \$computer; RunspaceId = [guid]::NewGuid() } -PassThru
}
# granted; refused; grantright.exe missing (no status); a DLL missing, as Windows gives it
\$results = @((Result 'alpha' 0), (Result 'bravo' 13), (Result 'charlie' \$null), (Result 'delta' -1073741515))
\$errors = [System.Collections.ArrayList]::new()
[void]\$errors.Add([System.Management.Automation.ErrorRecord]::new(
  [System.Management.Automation.Remoting.PSRemotingTransportException]::new('[echo] Connecting to remote server echo failed'),
  'ComputerNotFound,PSSessionStateBroken', 'OpenError', 'echo'))
$reading
'failed: ' + ((\$failed | ForEach-Object { '{0}={1}' -f \$_.PSComputerName, \$_.Status }) -join ' ')
EOF
  run_script "$scratch/remoting.ps1"
  expect_outcome "remoting" 0 ""
  # Format-Table's lines, then the error, then the machines in $failed.
  local table
  table=$(printf '%s\n' '' 'PSComputerName      Status' '--------------      ------' \
    'bravo                   13' 'charlie                   ' 'delta          -1073741515' '' \
    'OpenError: [echo] Connecting to remote server echo failed' \
    'failed: bravo=13 charlie= delta=-1073741515')
  expect_bytes "remoting: standard output" "$table"$'\n' "$scratch/out"
  expect_bytes "remoting: standard error" "" "$scratch/err"
}

# The lifecycle script (rights.ps1 install | uninstall) beside checkright.exe,
# grantright.exe and revokeright.exe: scripts that run the stand-in (or the
# real programs) under Wine. The stand-in logs its name and command line to
# $scratch/calls and answers "held" from $scratch/held (recipe_lib.sh).
# $env:ProgramData, which Linux pwsh leaves unset, is a scratch folder here.
lifecycle_cases() {
  local recipe=$1 programs=$2 standin=$3
  local record=$scratch/programdata/ContosoBackup/granted\ SeServiceLogonRight
  mkdir -p "$scratch/programdata"
  standin_environment
  local folder program
  for folder in standins real no-checkright no-grantright no-revokeright unstartable; do
    mkdir "$scratch/$folder"
    for program in checkright grantright revokeright; do
      [ "$folder" != "no-$program" ] || continue
      {
        echo '#!/usr/bin/env bash'
        if [ "$folder" = real ]; then
          printf 'exec wine %q "$@"\n' "$programs/$program.exe"
        else
          printf 'exec wine %q "$@"\n' "$scratch/standin-copies/$program.exe"
        fi
      } >"$scratch/$folder/$program.exe"
      chmod +x "$scratch/$folder/$program.exe"
    done
  done
  chmod -x "$scratch/unstartable/checkright.exe"
  # The stand-in takes its name from its own file.
  mkdir "$scratch/standin-copies"
  for program in checkright grantright revokeright; do
    cp "$standin" "$scratch/standin-copies/$program.exe"
  done

  # (Split, not ${recipe//.../...}: bash 5.2 puts the text it replaces in
  # place of a & in the replacement.)
  write_lifecycle_script() {
    printf '%s%s%s\n' "${recipe%%"'svc_backup'"*}" "$(ps_literal "$2")" "${recipe#*"'svc_backup'"}" >"$scratch/$1/rights.ps1"
  }
  # Usage: step <folder> <install|uninstall> <exit status> <what it wrote on standard error> [VAR=value...]
  step() {
    local folder=$1 which=$2 expected_status=$3 expected_err=$4
    shift 4
    run env "${standin_env[@]}" "ProgramData=$scratch/programdata" "$@" \
      "$pwsh" -NoLogo -NoProfile -NonInteractive -File "$scratch/$folder/rights.ps1" "$which"
    [ "$status" = "$expected_status" ] || cat "$scratch/out" "$scratch/err" >&2
    expect_eq "$name: $which: exit status of pwsh" "$expected_status" "$status"
    expect_bytes "$name: $which: standard error" "${expected_err:+$expected_err$'\n'}" "$scratch/err"
    expect_bytes "$name: $which: standard output" "" "$scratch/out"
  }
  expect_record() {
    if [ "$2" = yes ]; then
      [ -f "$record" ] || fail "$1: no record"
      expect_bytes "$1: the record" $'granted by this product\n' "$record"
    else
      [ ! -e "$record" ] || fail "$1: a record is there"
    fi
  }

  local s=standins account=svc_backup check grant revoke
  lifecycle_calls "$account" ""
  write_lifecycle_script $s "$account"
  : >"$scratch/calls"
  lifecycle_held_and_not_held $s

  # A status reaches Linux pwsh as its last byte: 0xC0000135 as 53.
  local stopped="did not run to its end (exit status"
  local failed="could not check, grant or revoke the right (exit status 13)"
  # case | the program's scripted status | exit status | standard error | programs that ran
  local install_failures=(
    "failed check|GRANTRIGHT_STANDIN_CHECKRIGHT=13|13|install: checkright $failed|$check"
    "check malformed|GRANTRIGHT_STANDIN_CHECKRIGHT=1|1|install: checkright: malformed command line (exit status 1)|$check"
    "check says 2|GRANTRIGHT_STANDIN_CHECKRIGHT=2|2|install: checkright $stopped 2)|$check"
    "check says 4|GRANTRIGHT_STANDIN_CHECKRIGHT=4|2|install: checkright $stopped 4)|$check"
    "check says 14|GRANTRIGHT_STANDIN_CHECKRIGHT=14|2|install: checkright $stopped 14)|$check"
    "check cannot load|GRANTRIGHT_STANDIN_CHECKRIGHT=0xC0000135|2|install: checkright $stopped 53)|$check"
    "failed grant|GRANTRIGHT_STANDIN_GRANTRIGHT=13|13|install: grantright $failed|$check|$grant"
    "grant malformed|GRANTRIGHT_STANDIN_GRANTRIGHT=1|1|install: grantright: malformed command line (exit status 1)|$check|$grant"
    "grant says 2|GRANTRIGHT_STANDIN_GRANTRIGHT=2|2|install: grantright $stopped 2)|$check|$grant"
    "grant says 3|GRANTRIGHT_STANDIN_GRANTRIGHT=3|2|install: grantright $stopped 3)|$check|$grant"
    "grant says 4|GRANTRIGHT_STANDIN_GRANTRIGHT=4|2|install: grantright $stopped 4)|$check|$grant"
    "grant says 14|GRANTRIGHT_STANDIN_GRANTRIGHT=14|2|install: grantright $stopped 14)|$check|$grant"
    "grant cannot load|GRANTRIGHT_STANDIN_GRANTRIGHT=0xC0000135|2|install: grantright $stopped 53)|$check|$grant"
  )
  local row scripted expected_status expected_err call1 call2
  for row in "${install_failures[@]}"; do
    IFS='|' read -r name scripted expected_status expected_err call1 call2 <<<"$row"
    rm -f "$scratch/held"
    step $s install "$expected_status" "$expected_err" "$scripted"
    expect_calls "$name" "$call1" ${call2:+"$call2"}
    expect_record "$name" no
    expect_held "$name" no
  done

  local uninstall_failures=(
    "failed revoke|GRANTRIGHT_STANDIN_REVOKERIGHT=13|13|uninstall: revokeright $failed"
    "revoke malformed|GRANTRIGHT_STANDIN_REVOKERIGHT=1|1|uninstall: revokeright: malformed command line (exit status 1)"
    "revoke says 2|GRANTRIGHT_STANDIN_REVOKERIGHT=2|2|uninstall: revokeright $stopped 2)"
    "revoke says 3|GRANTRIGHT_STANDIN_REVOKERIGHT=3|2|uninstall: revokeright $stopped 3)"
    "revoke says 14|GRANTRIGHT_STANDIN_REVOKERIGHT=14|2|uninstall: revokeright $stopped 14)"
    "revoke cannot load|GRANTRIGHT_STANDIN_REVOKERIGHT=0xC0000135|2|uninstall: revokeright $stopped 53)"
  )
  for row in "${uninstall_failures[@]}"; do
    IFS='|' read -r name scripted expected_status expected_err <<<"$row"
    rm -f "$scratch/held"
    step $s install 0 ""
    expect_calls "$name" "$check" "$grant"
    step $s uninstall "$expected_status" "$expected_err" "$scripted"
    expect_calls "$name" "$revoke"
    expect_record "$name: the record stays" yes
    step $s uninstall 0 ""
    expect_calls "$name, again" "$revoke"
    expect_record "$name, again" no
  done

  # A program that is not there, and one that cannot be started.
  for program in checkright grantright; do
    name="$program.exe missing"
    write_lifecycle_script "no-$program" "$account"
    rm -f "$scratch/held"
    step "no-$program" install 2 "install: $scratch/no-$program/$program.exe is missing"
    expect_record "$name" no
    expect_held "$name" no
    : >"$scratch/calls"
  done
  name="revokeright.exe missing"
  write_lifecycle_script no-revokeright "$account"
  rm -f "$scratch/held"
  step no-revokeright install 0 ""
  expect_calls "$name" "$check" "$grant"
  step no-revokeright uninstall 2 "uninstall: $scratch/no-revokeright/revokeright.exe is missing"
  expect_calls "$name"
  expect_record "$name: the record stays" yes
  step $s uninstall 0 ""
  expect_calls "$name, beside a revokeright.exe" "$revoke"
  expect_record "$name, beside a revokeright.exe" no
  name="checkright.exe cannot be started"
  write_lifecycle_script unstartable "$account"
  rm -f "$scratch/held"
  run env "${standin_env[@]}" "ProgramData=$scratch/programdata" \
    "$pwsh" -NoLogo -NoProfile -NonInteractive -File "$scratch/unstartable/rights.ps1" install
  expect_eq "$name: exit status of pwsh" 2 "$status"
  case $(cat "$scratch/err") in
    "install: checkright.exe could not be started: Program 'checkright.exe' failed to run: "*) ;;
    *) cat "$scratch/err" >&2; fail "$name: what it wrote on standard error" ;;
  esac
  expect_calls "$name"
  expect_record "$name" no

  # Account names refused before any program runs.
  # shellcheck disable=SC1003  # the names end in a backslash
  for account in 'a"b' '"' 'CONTOSO\' '\' 'x" -u "Everyone' ''; do
    name="account [$account]"
    write_lifecycle_script $s "$account"
    for which in install uninstall; do
      step $s $which 1 "$which: bad account name: [$account]"
      expect_calls "$name: refused at $which"
    done
  done
  # Account names that reach every program exactly as typed (Wine quotes an
  # argument that holds a space).
  for account in 'NT SERVICE\My Service (x86) & co ^ %PATH% ;,=' 'svc&x^y%z(1)' '*S-1-5-20' "O'Brien"; do
    name="account [$account]"
    write_lifecycle_script $s "$account"
    rm -f "$scratch/held"
    local typed=$account
    [[ $account != *' '* ]] || typed="\"$account\""
    step $s install 0 ""
    expect_calls "$name" "checkright -u $typed +r SeServiceLogonRight" "grantright -u $typed +r SeServiceLogonRight"
    expect_record "$name" yes
    step $s uninstall 0 ""
    expect_calls "$name" "revokeright -u $typed +r SeServiceLogonRight"
    expect_record "$name, after the uninstall" no
  done
  name="no step named"
  write_lifecycle_script $s svc_backup
  step $s "" 1 "usage: rights.ps1 install|uninstall"
  expect_calls "$name"
  name="ProgramData not set"
  run env -u ProgramData "${standin_env[@]}" "$pwsh" -NoLogo -NoProfile -NonInteractive -File "$scratch/$s/rights.ps1" install
  expect_eq "$name: exit status of pwsh" 13 "$status"
  expect_bytes "$name: standard error" $'install: ProgramData is not set\n' "$scratch/err"
  expect_calls "$name"

  # The real programs, for an account Wine knows. Wine's LSA records no
  # rights, so checkright says 3 every time and the grant is made again.
  name="real programs"
  write_lifecycle_script real Administrators
  step real install 0 ""
  expect_record "$name" yes
  step real uninstall 0 ""
  expect_record "$name, after the uninstall" no
}

if [ "${mode%-cases}" = "$mode" ]; then
  version=$("$pwsh" -NoLogo -NoProfile -NonInteractive -Command '$PSVersionTable.PSVersion.ToString()' </dev/null)
  expect_eq "the version of $pwsh" 7.6.10 "$version"
fi

case $mode in
  grant | grant-cases)
    exe=$4
    standin=$5
    if [ "$mode" = grant-cases ]; then
      grant_cases "$(cat "$readme")" "$exe" "$standin"
      exit 0
    fi
    recipe=$(readme_recipe_naming_once "$readme" powershell "'svc_backup'")
    grant_cases "$recipe" "$exe" "$standin"
    expect_fault_caught status-not-checked '/\$status -ne 0/d' 'standin Administrators 0xC0000135:' "$recipe" "$exe" "$standin"
    expect_fault_caught empty-name-taken 's/\[string\]::IsNullOrEmpty(\$account) -or //' 'real  :' "$recipe" "$exe" "$standin"
    expect_fault_caught quote-taken "s/ -or \\\$account.Contains('\"')//" 'real svc"x :' "$recipe" "$exe" "$standin"
    expect_fault_caught backslash-taken "s/ -or \\\$account.EndsWith('\\\\')//" 'real CONTOSO\ :' "$recipe" "$exe" "$standin"
    expect_fault_caught presence-not-checked '/Test-Path/d' 'none Administrators :' "$recipe" "$exe" "$standin"
    ;;
  checksum | checksum-cases)
    if [ "$mode" = checksum-cases ]; then
      checksum_cases "$(cat "$readme")"
      exit 0
    fi
    recipe=$(readme_recipe "$readme" checksum)
    checksum_cases "$recipe"
    expect_fault_caught not-compared '/\$actual -ne \$expected/d' 'mismatch:' "$recipe"
    expect_fault_caught case-compared 's/\$actual -ne/$actual -cne/' 'match:' "$recipe"
    expect_fault_caught lines-not-counted '/\.Count -ne 1/d' 'two-lines:' "$recipe"
    expect_fault_caught errors-go-on '/ErrorActionPreference/d' 'no-archive:' "$recipe"
    ;;
  remoting | remoting-cases)
    if [ "$mode" = remoting-cases ]; then
      remoting_cases "$(cat "$readme")"
      exit 0
    fi
    recipe=$(readme_recipe "$readme" remoting)
    remoting_cases "$recipe"
    expect_fault_caught positive-only 's/\$_.Status -ne 0/$_.Status -gt 0/' 'remoting:' "$recipe"
    expect_fault_caught truthy 's/\$_.Status -ne 0/$_.Status/' 'remoting:' "$recipe"
    expect_fault_caught errors-not-shown '/^\$errors$/d' 'remoting:' "$recipe"
    ;;
  lifecycle | lifecycle-cases)
    programs=$4
    standin=$5
    if [ "$mode" = lifecycle-cases ]; then
      lifecycle_cases "$(cat "$readme")" "$programs" "$standin"
      exit 0
    fi
    recipe=$(readme_recipe_naming_once "$readme" powershell-lifecycle "'svc_backup'")
    lifecycle_cases "$recipe" "$programs" "$standin"
    expect_fault_caught revokes-without-record '/Test-Path -LiteralPath \$record/d' 'held before: uninstall: exit status' "$recipe" "$programs" "$standin"
    expect_fault_caught grants-when-held 's/\$status -ne 3)/$status -ne 3 -and $status -ne 0)/' 'held before:' "$recipe" "$programs" "$standin"
    expect_fault_caught records-failed-grant '/^  Assert-Success grantright/i\
  $null = New-Item -ItemType Directory -Force -Path $folder; Set-Content -LiteralPath $record -Value x' 'failed grant: a record' "$recipe" "$programs" "$standin"
    expect_fault_caught removes-record-after-failed-revoke '/^  Assert-Success revokeright/i\
  if ($LASTEXITCODE -ne 0) { Remove-Item -LiteralPath $record }' 'failed revoke: the record stays' "$recipe" "$programs" "$standin"
    expect_fault_caught backslash-taken "s/ -or \\\$account.EndsWith('\\\\')//" 'account [CONTOSO\]' "$recipe" "$programs" "$standin"
    expect_fault_caught drops-predecessor-record '/^  Invoke-Program checkright$/i\
  Remove-Item -LiteralPath $record -ErrorAction SilentlyContinue' 'not held, after the upgrade' "$recipe" "$programs" "$standin"
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "PowerShell $mode recipe: ok"
