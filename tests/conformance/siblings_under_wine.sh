#!/usr/bin/env bash
# conformance.exe tests grantright, checkright and revokeright together, and
# finds the other two beside the grantright it is given, with the same
# suffix. Given a set with one missing, or a file whose name does not start
# with "grantright", it must refuse with exit status 2 before any row.
#   siblings_under_wine.sh <conformance.exe> <folder of a sound set>
# WINEPREFIX names the prefix, whose server the caller has started.
set -euo pipefail
conformance=$1 set=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$1" >&2
  exit 1
}
refused() { # <path> <text the refusal must hold>
  local path status=0
  path=$(realpath "$1")
  wine "$conformance" "Z:${path//\//\\}" </dev/null >"$work/out" 2>"$work/err" || status=$?
  cat "$work/out" "$work/err"
  [ "$status" = 2 ] || fail "exit status $status for $1, expected 2"
  [ ! -s "$work/out" ] || fail "conformance ran rows for $1"
  grep -qF "$2" "$work/err" || fail "the refusal for $1 does not say: $2"
}
set_of() { # <folder> <grantright name> <checkright name> <revokeright name>, "-" for none
  mkdir "$work/$1"
  local program name names=("$2" "$3" "$4") i=0
  for program in grantright checkright revokeright; do
    name=${names[$i]}
    i=$((i + 1))
    [ "$name" = - ] || cp "$set/$program.exe" "$work/$1/$name"
  done
}

set_of alone grantright.exe - -
refused "$work/alone/grantright.exe" "checkright.exe beside the grantright executable"
set_of no_revoke grantright.exe checkright.exe -
refused "$work/no_revoke/grantright.exe" "revokeright.exe beside the grantright executable"
# The suffix carries over: beside grantright64.exe, checkright64.exe.
set_of suffix grantright64.exe checkright.exe revokeright64.exe
refused "$work/suffix/grantright64.exe" "checkright64.exe beside the grantright executable"
set_of renamed tool.exe checkright.exe revokeright.exe
refused "$work/renamed/tool.exe" 'its file name does not start with "grantright"'
echo "refused every incomplete set"
