#!/usr/bin/env bash
# The README's PowerShell lines, run by PowerShell 7.6.10 on Linux (the .NET
# tool scripts/setup installs): the grant recipe as a script beside a
# grantright.exe (the real one or the stand-in, run under Wine), the checksum
# lines in a folder with an archive and its SHA256SUMS, and the part of the
# remoting recipe that reads Invoke-Command's results. Each case checks the
# exit status of pwsh and the message the script threw, if any; then copies
# of each recipe with one fault each must fail the case that exists for it.
# Exits 77 (skipped, with the reason) where there is no pwsh.
# Usage: powershell_recipe_test.sh <pwsh> grant <README.md> <grantright.exe> <stand-in.exe>
#        powershell_recipe_test.sh <pwsh> checksum|remoting <README.md>
# (and, for the fault copies, the same with grant-cases, checksum-cases or
# remoting-cases and a file holding the recipe in place of README.md)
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
  *) fail "unknown mode $mode" ;;
esac
echo "PowerShell $mode recipe: ok"
