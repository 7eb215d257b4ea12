#!/usr/bin/env bash
# Runs conformance.exe under Wine against a program and checks its verdict.
#   run_under_wine.sh <conformance.exe> <program> pass
#     no row fails, and the program exits 0;
#   run_under_wine.sh <conformance.exe> <program> fail <row>...
#     it exits non-zero, and each named row is a FAIL line.
# WINEPREFIX names the prefix, whose server the caller has started.
# A row "<kind>: <program>" (kind grammar, name or right) stands for every
# generated case of that kind and program: one of them must FAIL. In fail
# mode only the kinds the rows name are generated (--cases); in pass mode
# all of them, or CONFORMANCE_CASES when set (a --cases value).
# With CONFORMANCE_STANDIN (the logging stand-in advapi32.dll of the
# program's bitness) and CONFORMANCE_WINE_ADVAPI32 (Wine's own of that
# bitness) set, the three programs are copied into a scratch folder with
# both, and run with advapi32=n,b, so that the calls reaching the LSA are
# recorded and compared.
set -euo pipefail
conformance=$1 program=$2 expect=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
output=$work/output

if [ -n "${CONFORMANCE_STANDIN:-}" ]; then
  name=$(basename "$program")
  suffix=${name#grantright}
  folder=$(dirname "$program")
  mkdir "$work/programs"
  for tool in grantright checkright revokeright; do
    cp "$folder/$tool$suffix" "$work/programs/"
  done
  cp "$CONFORMANCE_STANDIN" "$work/programs/advapi32.dll"
  cp "$CONFORMANCE_WINE_ADVAPI32" "$work/programs/advapi32_real.dll"
  program=$work/programs/$name
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}advapi32=n,b"
fi

cases=${CONFORMANCE_CASES:-grammar,name,right}
if [ "$expect" = fail ]; then
  cases=$(printf '%s\n' "$@" | sed -n 's/^\(grammar\|name\|right\): .*/\1/p' | sort -u | paste -sd, -)
  cases=${cases:-none}
fi

path=$(realpath "$program")
windows_path="Z:${path//\//\\}"
status=0
wine "$conformance" "--cases=$cases" "$windows_path" </dev/null >"$output" 2>&1 || status=$?
cat "$output"

if ! grep -Eq '^# [0-9]+ passed, [0-9]+ passed without the policy, [0-9]+ failed, [0-9]+ skipped' "$output"; then
  echo "conformance did not run to its end (exit status $status)" >&2
  exit 1
fi
if ! grep -Eq '^# context: ' "$output"; then
  echo "conformance did not say where it runs (no \"# context:\" line)" >&2
  exit 1
fi
is_fail_row() {  # <row>: its line says FAIL; for a kind row, one of its cases' lines
  local line
  while IFS= read -r line; do
    [[ $line == "FAIL $1: "* ]] && return 0
    [[ $1 =~ ^(grammar|name|right):\  && $line == "FAIL $1 "* ]] && return 0
  done <"$output"
  return 1
}

case $expect in
  pass)
    if [ "$status" != 0 ] || grep -q '^FAIL ' "$output"; then
      echo "conformance failed $program (exit status $status)" >&2
      exit 1
    fi
    ;;
  fail)
    if [ "$status" = 0 ]; then
      echo "conformance passed $program, a fake (exit status 0)" >&2
      exit 1
    fi
    for row in "$@"; do
      if ! is_fail_row "$row"; then
        echo "row \"$row\" did not fail against $program" >&2
        exit 1
      fi
    done
    ;;
  *)
    echo "expected verdict must be pass or fail, not $expect" >&2
    exit 2
    ;;
esac
