#!/usr/bin/env bash
# Loses the first start of the 64-bit program under test, as Wine's loader
# now and then does: conformance.exe must start it again, say so, and pass.
#   lost_start_under_wine.sh <conformance.exe> <grantright64.exe> <lose_first_start.so>
# WINEPREFIX names the prefix, whose server the caller has started.
set -euo pipefail
conformance=$1 tool=$2 shim=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
marker="$work/lost"
status=0
CONFORMANCE_CASES=none GRANTRIGHT_LOSE_START_MARKER=$marker LD_PRELOAD=$shim \
  "$(dirname "$0")/run_under_wine.sh" "$conformance" "$tool" pass >"$work/output" 2>&1 || status=$?
grep -v "^ERROR: ld.so: object '.*' from LD_PRELOAD cannot be preloaded (wrong ELF class" "$work/output" || true

fail() {
  echo "$1" >&2
  exit 1
}
[ -e "$marker" ] || fail "no start was lost: the shim did not act"
[ "$status" = 0 ] || fail "conformance did not pass after a lost start (exit status $status)"
grep -Eq "^# .+: Wine lost the program's start 1 time\(s\) \(CreateProcess error 1359\) and it was started again" \
  "$work/output" || fail "the lost start was not reported"
