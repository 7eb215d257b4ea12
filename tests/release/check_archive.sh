#!/usr/bin/env bash
# Checks a release archive against the sources and the tested executables:
# its name, its entries in order, their modes and time stamps, the README and
# licence as CR LF text, the checksums, and executables identical to the
# tested ones.
# Usage: check_archive.sh <archive> <source folder> <win32 build> <win64 build>
set -euo pipefail
archive=$1 source_dir=$2 win32=$3 win64=$4
fail() { echo "check_archive: $*" >&2; exit 1; }

version=$("$source_dir/scripts/version")
[ "$(basename "$archive")" = "grantright-$version-windows.zip" ] ||
  fail "$(basename "$archive") is not named for version $version"

executables=$'grantright.exe\ngrantright64.exe\ncheckright.exe\ncheckright64.exe\nrevokeright.exe\nrevokeright64.exe\nconformance.exe'
expected_entries=$executables$'\nREADME.txt\nLICENSE.txt\nSHA256SUMS'
entries=$(unzip -Z1 "$archive")
[ "$entries" = "$expected_entries" ] || fail "entries are"$'\n'"$entries"$'\n'"expected"$'\n'"$expected_entries"

# Every entry: mode -rw-r--r--, the date of the version's changelog entry, no extra fields.
date=$(sed -n "s/^## \[$version\] - \([0-9-]*\)$/\1/p" "$source_dir/CHANGELOG.md")
stamp=$(date -u -d "$date" +%Y%m%d.000000)
while read -r mode _ _ _ _ _ when name; do
  [ "$mode" = "-rw-r--r--" ] || fail "$name has mode $mode"
  [ "$when" = "$stamp" ] || fail "$name is stamped $when, expected $stamp"
done < <(unzip -Z -T "$archive" | grep -v '^Archive:\|^Zip file size\|files\?, [0-9]* bytes')
if unzip -Z -v "$archive" | grep 'length of extra field' | grep -vq ': *0 bytes$'; then
  fail "an entry carries extra fields (owner, unix times)"
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$archive" -d "$unpacked"
for program in grantright checkright revokeright; do
  cmp "$unpacked/$program.exe" "$win32/$program.exe" || fail "$program.exe is not the tested one"
  cmp "$unpacked/${program}64.exe" "$win64/${program}64.exe" || fail "${program}64.exe is not the tested one"
done
cmp "$unpacked/conformance.exe" "$win32/conformance.exe" || fail "conformance.exe is not the tested one"
cmp "$unpacked/LICENSE.txt" <(sed 's/$/\r/' "$source_dir/LICENSE") || fail "LICENSE.txt is not LICENSE with CR LF line ends"
for text in README.txt LICENSE.txt; do
  if grep -q $'[^\r]$' "$unpacked/$text"; then fail "$text has a line without CR"; fi
done
# README.txt: README.md's sections less those marked as for the repository
# only, and no pointer to a file or heading the archive does not hold.
readme_headings() { grep '^## ' | tr -d '\r'; }
expected_headings=$(awk '/^<!-- repository only -->$/ { marked = 1; next } /^## / { if (!marked) print; marked = 0 }' "$source_dir/README.md")
[ "$(readme_headings <"$unpacked/README.txt")" = "$expected_headings" ] ||
  fail "README.txt's sections are"$'\n'"$(readme_headings <"$unpacked/README.txt")"$'\n'"expected"$'\n'"$expected_headings"
while IFS= read -r target; do
  case "$target" in
    http://* | https://*) ;;
    *) [ -f "$unpacked/$target" ] || fail "README.txt links to $target, which the archive does not hold" ;;
  esac
done < <(grep -o '\]([^)]*)' "$unpacked/README.txt" | sed 's/^](//; s/)$//')
if grep -n -o '[A-Za-z_]*\.md\b' "$unpacked/README.txt"; then fail "README.txt names a Markdown file the archive does not hold"; fi
# Nor an instruction that works only in a clone: the project's scripts, build
# folders, test folders, presets or test runner.
if grep -n -E '\./scripts/|\bscripts/[a-z]|\bbuild/|\btests/|\bpresets?\b|\bctest\b' "$unpacked/README.txt"; then
  fail "README.txt holds an instruction that works only in a clone of the repository"
fi

expected_sums=$executables$'\nREADME.txt\nLICENSE.txt'
[ "$(sed 's/^[0-9a-f]\{64\}  //' "$unpacked/SHA256SUMS")" = "$expected_sums" ] ||
  fail "SHA256SUMS does not list exactly the other entries: $(cat "$unpacked/SHA256SUMS")"
(cd "$unpacked" && sha256sum --quiet -c SHA256SUMS) || fail "a checksum does not match"
echo "check_archive: $(basename "$archive") holds the tested executables and checks out"
