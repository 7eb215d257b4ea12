#!/usr/bin/env bash
# Interrupts conformance.exe (SIGINT, which Wine delivers as Ctrl+C) while
# the program under test, a fake that never ends, runs: the program under
# test must be ended, the clean-up row printed, and the exit status 3.
#   interrupt_under_wine.sh <conformance.exe> <hangs set folder>/grantright.exe
# WINEPREFIX names the prefix, whose server the caller has started.
set -euo pipefail
conformance=$1 fake=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
started="$work/started"
export GRANTRIGHT_FAKE_STARTED="Z:${started//\//\\}"
path=$(realpath "$fake")

wine "$conformance" "Z:${path//\//\\}" </dev/null >"$work/output" 2>&1 &
pid=$!
for _ in $(seq 300); do # the fake creates the file once it runs
  [ -e "$started" ] && break
  sleep 0.2
done
if [ ! -e "$started" ]; then
  kill "$pid"
  echo "the fake never started" >&2
  exit 1
fi
kill -INT "$pid"
status=0
wait "$pid" || status=$?
cat "$work/output"

fail() {
  echo "$1" >&2
  exit 1
}
[ "$status" = 3 ] || fail "exit status $status, expected 3"
grep -q '^# stopped by console event 0: cleaning up' "$work/output" || fail "no console event seen"
grep -q '^# the program under test was ended' "$work/output" || fail "the program under test was not ended"
grep -Eq '^(PASS|SKIP) Clean-up' "$work/output" || fail "no clean-up row"
