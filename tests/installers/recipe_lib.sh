# shellcheck shell=bash
# Sourced by the recipe tests (which set -euo pipefail): reading a recipe
# out of README.md, a scratch folder that goes away, Windows paths, and
# checks that stop the script.

: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Prints the fenced block that follows the line "<!-- recipe: NAME -->" in
# the README, without its fences; fails when the marker, the block or its end
# is missing, or the block is empty. A run that checks a faulty copy of the
# recipe (expect_fault_caught) gets that copy instead.
readme_recipe() {
  local readme=$1 name=$2
  if [ -n "${RECIPE_FAULT_FILE:-}" ] && [ "$name" = "${RECIPE_FAULT_NAME:-}" ]; then
    cat "$RECIPE_FAULT_FILE"
    return
  fi
  awk -v marker="<!-- recipe: $name -->" '
    state == 0 && $0 == marker { state = 1; next }
    state == 1 { if ($0 ~ /^```/) { state = 2; next } exit 3 }
    state == 2 { if ($0 ~ /^```/) { state = 3; exit } print; lines++ }
    END { if (state != 3 || lines == 0) exit 3 }' "$readme" ||
    fail "$readme has no fenced block right after <!-- recipe: $name -->"
}

# Prints the recipe NAME, whose account the tests replace: it must name it
# exactly once, as `text`.
readme_recipe_naming_once() {
  local readme=$1 name=$2 text=$3 recipe rest
  recipe=$(readme_recipe "$readme" "$name")
  rest=${recipe#*"$text"}
  if [ "$rest" = "$recipe" ] || [ "${rest#*"$text"}" != "$rest" ]; then
    fail "the $name recipe must say $text exactly once"
  fi
  printf '%s\n' "$recipe"
}

expect_eq() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" != "$actual" ]; then
    fail "$what: expected [$expected], got [$actual]"
  fi
}

# The file must hold exactly these bytes.
expect_bytes() {
  local what=$1 expected=$2 file=$3
  printf '%s' "$expected" >"$scratch/expected"
  cmp -s "$scratch/expected" "$file" || {
    echo "expected:" >&2
    od -c "$scratch/expected" >&2
    echo "got:" >&2
    od -c "$file" >&2
    fail "$what"
  }
}

# Writes standard input to a batch file as Windows' cmd expects it, every
# line ending in CR LF.
write_batch() {
  sed 's/$/\r/' >"$1"
}

# The Windows name of a host path, through Wine's Z: drive.
windows_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}

# Runs a command with no input and its output in $scratch/out and
# $scratch/err (files, so that no Wine process can hold a pipe open), and
# leaves its exit status in $status.
# shellcheck disable=SC2034  # status is read by the caller
run() {
  status=0
  "$@" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
}

# The lifecycle tests put stand-ins named checkright.exe, grantright.exe and
# revokeright.exe where a recipe looks for the programs. Each run appends its
# name and arguments to $scratch/calls; the file $scratch/held stands for
# "the account holds the right" (see exit_status_standin.cpp).
# Usage: standin_environment, then: env "${standin_env[@]}" wine ...
# shellcheck disable=SC2034  # standin_env is read by the caller
standin_environment() {
  standin_env=(
    "GRANTRIGHT_STANDIN_LOG=$(windows_path "$scratch/calls")"
    "GRANTRIGHT_STANDIN_HELD=$(windows_path "$scratch/held")"
  )
}

# The programs that ran, one line each ("checkright -u "x" +r ..."), since
# the calls file was last emptied; empties it.
expect_calls() {
  local what=$1
  shift
  local expected=
  [ $# -eq 0 ] || expected=$(printf '%s\n' "$@")
  touch "$scratch/calls"
  expect_bytes "$what: the programs that ran" "${expected:+$expected$'\n'}" "$scratch/calls"
  : >"$scratch/calls"
}

expect_held() {
  local what=$1 held=$2
  if [ "$held" = yes ]; then
    [ -e "$scratch/held" ] || fail "$what: the account does not hold the right"
  else
    [ ! -e "$scratch/held" ] || fail "$what: the account still holds the right"
  fi
}

# The commands a lifecycle recipe runs for `account` and SeServiceLogonRight,
# as expect_calls lists them, in $check, $grant and $revoke; `quote` is what
# the log shows around the name (\" for the programs run by an engine, which
# logs the quotes it was given).
lifecycle_calls() {  # <account> <quote>
  check="checkright -u $2$1$2 +r SeServiceLogonRight"
  grant="grantright -u $2$1$2 +r SeServiceLogonRight"
  revoke="revokeright -u $2$1$2 +r SeServiceLogonRight"
}

# The two paths of a lifecycle script run through the test's own
# `step <set> install|uninstall <status> <printed>` and `expect_record
# <what> yes|no`: the right held before (nothing granted, recorded or
# revoked, at the install, an upgrade or the uninstall), and not held
# (granted and recorded, kept by an upgrade, revoked at the uninstall; a
# second uninstall does nothing).
lifecycle_held_and_not_held() {  # <set>
  local s=$1
  name="held before"
  touch "$scratch/held"
  step "$s" install 0 ""
  expect_calls "$name" "$check"
  expect_record "$name" no
  step "$s" install 0 "" # the upgrade: the next version's install
  expect_calls "$name, upgrade" "$check"
  step "$s" uninstall 0 ""
  expect_calls "$name, uninstall" # nothing recorded, nothing revoked
  expect_held "$name, after the uninstall" yes
  expect_record "$name, after the uninstall" no

  name="not held"
  rm -f "$scratch/held"
  step "$s" install 0 ""
  expect_calls "$name" "$check" "$grant"
  expect_held "$name" yes
  expect_record "$name" yes
  step "$s" install 0 "" # the upgrade finds the right held and keeps the record
  expect_calls "$name, upgrade" "$check"
  expect_record "$name, after the upgrade" yes
  step "$s" uninstall 0 ""
  expect_calls "$name, uninstall" "$revoke"
  expect_held "$name, after the uninstall" no
  expect_record "$name, after the uninstall" no
  step "$s" uninstall 0 ""
  expect_calls "$name, a second uninstall"
}

# The two paths of an installer's lifecycle (NSIS, Inno Setup) through the
# test's own `install <set> <exit status>`, `uninstall` and `expect_record
# <what> <account>|none`: the right held before (nothing granted or recorded
# at the install or an upgrade, nothing revoked at the uninstall), and not
# held (granted and recorded, kept by an upgrade, revoked at the uninstall
# and the record gone).
installer_held_and_not_held() {  # <account>
  local account=$1
  name="held before"
  touch "$scratch/held"
  install standins 0
  expect_calls "$name" "$check"
  expect_record "$name" none
  install standins 0
  expect_calls "$name, upgrade" "$check"
  uninstall
  expect_calls "$name, uninstall"
  expect_held "$name, after the uninstall" yes

  name="not held"
  rm -f "$scratch/held"
  install standins 0
  expect_calls "$name" "$check" "$grant"
  expect_record "$name" "$account"
  install standins 0
  expect_calls "$name, upgrade" "$check"
  expect_record "$name, after the upgrade" "$account"
  uninstall
  expect_calls "$name, uninstall" "$revoke"
  expect_held "$name, after the uninstall" no
  expect_record "$name, after the uninstall" none
}

# The record of the NSIS and Inno Setup recipes: the registry value
# GrantedServiceLogonRight under the key, or "none".
registry_record() {  # <key>
  local key=$1 value
  if value=$(timeout 60 wine reg query "$key" /v GrantedServiceLogonRight /reg:32 2>/dev/null); then
    value=$(printf '%s\n' "$value" | tr -d '\r' | sed -n 's/^ *GrantedServiceLogonRight *REG_SZ *//p')
    printf '%s' "$value"
  else
    printf none
  fi
}

# A recipe test is a test too: it runs itself again on a copy of the recipe
# NAME changed by the sed script, and fails unless that run fails. The sed
# script must change the recipe. The test sets test_script to its own path.
# Usage: expect_fault_caught <recipe name> <what the fault is> <sed script> <this test's arguments...>
expect_fault_caught() {
  local name=$1 fault=$2 script=$3
  shift 3
  local copy=$scratch/fault.recipe
  readme_recipe "$1" "$name" | sed "$script" >"$copy"
  if readme_recipe "$1" "$name" | cmp -s - "$copy"; then
    fail "fault copy \"$fault\": the sed script changed nothing"
  fi
  local fault_status=0
  RECIPE_FAULT_FILE=$copy RECIPE_FAULT_NAME=$name "${test_script:?}" "$@" >"$scratch/fault.log" 2>&1 ||
    fault_status=$?
  [ "$fault_status" != 0 ] || {
    cat "$scratch/fault.log" >&2
    fail "fault copy \"$fault\" passed the test"
  }
  echo "fault copy \"$fault\": caught, $(grep -m1 '^FAIL' "$scratch/fault.log" || echo "exit status $fault_status")"
}

# Inno Setup needs a display even when silent, which the shared Wine server
# of the other tests lacks: own_display_start starts an Xvfb of this test's
# own, then the server of this test's prefix (WINEPREFIX), and boots the
# prefix if it is new; own_display_stop (in the test's cleanup) stops both.
# Both use $limit, the seconds any Wine process here may take.
xvfb_pid=
own_display_stop() {
  timeout "${limit:?}" wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    # Asked to stop, Xvfb removes its lock and socket; one that has not
    # stopped within 10 s is killed, so the wait ends.
    kill "$xvfb_pid" 2>/dev/null || true
    (sleep 10 && kill -KILL "$xvfb_pid") </dev/null >/dev/null 2>&1 &
    local watchdog=$!
    wait "$xvfb_pid" 2>/dev/null || true
    kill "$watchdog" 2>/dev/null || true
  fi
}

# Xvfb picks a free display number and writes it once it listens. Only then
# does the server of this prefix start, so that it and every Setup see the
# display. A random cookie keeps other users off it.
own_display_start() {
  timeout "$limit" wineserver -k >/dev/null 2>&1 || true
  local cookie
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
}

# A test that leaves more behind than the scratch folder redefines this.
cleanup() {
  rm -rf "$scratch"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/grantright-recipe.XXXXXX")
trap cleanup EXIT
