#!/usr/bin/env bash
# The README's WiX lifecycle recipe (its XML and rights.js) in whole
# packages built by wixl and run under Wine with msiexec /qn, with stand-ins
# for the three programs (each logs its arguments; a file stands for the
# right being held; a status can be scripted per program), with the real
# programs, or with checkright.exe left out: the built tables (custom
# action types and conditions, read back with msiinfo, since wixl has been
# seen to build other types than the source says), the exit statuses, which
# programs ran with which arguments, the record in the registry, and
# whether the right is held at the end. Wine's msiexec does not set
# UPGRADINGPRODUCTCODE when a major upgrade removes the old version, so an
# upgrade here is the old version's removal with UPGRADINGPRODUCTCODE on
# msiexec's command line, then the new version's install. Then faulty copies
# of the recipe, each of which this test must fail.
# Usage: msi_lifecycle_test.sh <README.md> <programs folder> <stand-in.exe>
set -euo pipefail
readme=$(realpath "$1")
programs=$(realpath "$2")
standin=$(realpath "$3")
test_script=$(realpath "$0")
# shellcheck source-path=SCRIPTDIR source=recipe_lib.sh
source "$(dirname "$0")/recipe_lib.sh"

readme_recipe "$readme" wix >"$scratch/recipe.xml"
readme_recipe "$readme" wix-script >"$scratch/rights.js"
key='HKLM\Software\ContosoBackup'
forget_record() {
  timeout 60 wine reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true
}
forget_record
standin_environment

# A package of this version with these programs (checkright left out when
# its path is empty). New product and component codes each package, so that
# nothing an earlier run left in the prefix counts as this product.
# Usage: build <name> <version> <checkright> <grantright> <revokeright>
build() {
  local name=$1 version=$2 folder=$scratch/$1
  mkdir "$folder"
  [ -z "$3" ] || cp "$3" "$folder/checkright.exe"
  cp "$4" "$folder/grantright.exe"
  cp "$5" "$folder/revokeright.exe"
  cp "$scratch/rights.js" "$folder/"
  {
    cat <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="grantright lifecycle recipe" Language="1033" Version="$version" Manufacturer="grantright tests"
           UpgradeCode="6c0a3b1e-4d1f-4a57-9d2b-3f1f0e7a9c12">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" />
    <Media Id="1" Cabinet="recipe.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="INSTALLFOLDER" Name="grantright">
        <Component Id="Programs" Guid="$(cat /proc/sys/kernel/random/uuid)">
WXS
    [ -z "$3" ] || echo '          <File Id="CheckrightExe" Name="checkright.exe" Source="checkright.exe" />'
    cat <<'WXS'
          <File Id="GrantrightExe" Name="grantright.exe" Source="grantright.exe" KeyPath="yes" />
          <File Id="RevokerightExe" Name="revokeright.exe" Source="revokeright.exe" />
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Programs" /></Feature>
WXS
    cat "$scratch/recipe.xml"
    cat <<'WXS'
    <!-- The account from the environment: msiexec's command line, as Wine
         passes it on, does not keep a quotation mark or a backslash. -->
    <CustomAction Id="TestAccount" Property="SERVICEACCOUNT" Value="[%TEST_ACCOUNT]" />
    <InstallExecuteSequence>
      <Custom Action="TestAccount" Sequence="999">NOT REMOVE</Custom>
    </InstallExecuteSequence>
  </Product>
</Wix>
WXS
  } >"$folder/package.wxs"
  cd "$folder"
  run wixl -o package.msi package.wxs
  cd "$scratch"
  cat "$scratch/out" "$scratch/err" >&2
  expect_eq "wixl exit status for $name" 0 "$status"
}
printf 'not a program\r\n' >"$scratch/not-a-program.exe"
build v1 1.0.0 "$standin" "$standin" "$standin"
build v2 2.0.0 "$standin" "$standin" "$standin"
build real 1.0.0 "$programs/checkright.exe" "$programs/grantright.exe" "$programs/revokeright.exe"
build no-checkright 1.0.0 "" "$standin" "$standin"
build check-not-a-program 1.0.0 "$scratch/not-a-program.exe" "$standin" "$standin"

# What wixl built: each action's type (3077: JScript in the Binary table,
# 5, deferred, 0x400, not impersonated, 0x800; 3141 adds 0x40, its status
# ignored), its condition and its place.
# A fault copy of the XML runs twice: once caught by these tables, once with
# RECIPE_SKIP_TABLE_CHECK set, so that the installs themselves must show it.
# (The literals stay unindented: they are the tables' exact bytes.)
if [ -z "${RECIPE_SKIP_TABLE_CHECK:-}" ]; then
msiinfo export "$scratch/v1/package.msi" CustomAction | tr -d '\r' | sed -n '4,$p' | grep -v '^TestAccount' | sort >"$scratch/actions"
expect_bytes "the CustomAction table" 'RightsInstall	3077	RightsJs	Install	
RightsUninstall	3141	RightsJs	Uninstall	
SetRightsInstall	2099	RightsInstall	[INSTALLFOLDER]|[SERVICEACCOUNT]	
SetRightsUninstall	2099	RightsUninstall	[INSTALLFOLDER]|[GRANTEDACCOUNT]	
' "$scratch/actions"
msiinfo export "$scratch/v1/package.msi" InstallExecuteSequence | tr -d '\r' | sed -n '4,$p' |
  grep -E '^(AppSearch|CostFinalize|InstallInitialize|RemoveFiles|InstallFiles|InstallFinalize|SetRights|Rights)' |
  sort -t '	' -k 3 -n >"$scratch/sequence"
expect_bytes "the InstallExecuteSequence table" 'AppSearch		50
CostFinalize		1000
SetRightsInstall	NOT REMOVE	1002
SetRightsUninstall	REMOVE="ALL" AND GRANTEDACCOUNT AND NOT UPGRADINGPRODUCTCODE	1003
InstallInitialize		1500
RightsUninstall	REMOVE="ALL" AND GRANTEDACCOUNT AND NOT UPGRADINGPRODUCTCODE	3499
RemoveFiles		3500
InstallFiles		4000
RightsInstall	NOT REMOVE	4002
InstallFinalize		6600
' "$scratch/sequence"
fi

instdir=$scratch/product
installed=
# Usage: install <package> <expected: ok or failed> [VAR=value...]
install() {
  local package=$1 expected=$2
  shift 2
  run env "${standin_env[@]}" "TEST_ACCOUNT=$account" "$@" wine msiexec /i "$scratch/$package/package.msi" /qn \
    "INSTALLFOLDER=$(windows_path "$instdir")\\" /l*v "$(windows_path "$scratch/msi.log")"
  cat "$scratch/out" "$scratch/err" >&2
  # The package had the account exactly. (Right after msiexec ended, its
  # log at times lacked the line under Wine: it is read again for 10 s.)
  local tries=0
  until tr -d '\r' <"$scratch/msi.log" | grep -aqFx "Property(S): SERVICEACCOUNT = $account"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 20 ]; then
      tail -n 20 "$scratch/msi.log" >&2
      fail "$name: the package's log does not show SERVICEACCOUNT = $account"
    fi
    sleep 0.5
  done
  if [ "$status" = 0 ]; then
    installed=$package
    expect_eq "$name: install" "$expected" ok
    [ -f "$instdir/revokeright.exe" ] || fail "$name: revokeright.exe is not installed"
  else
    # Windows fails an install whose custom action fails with 1603; Wine's
    # msiexec says 1627. Both reach the shell modulo 256.
    case $status in
      $((1603 % 256)) | $((1627 % 256))) ;;
      *) fail "$name: install exit status $status, expected 0, or 1603 or 1627 modulo 256" ;;
    esac
    expect_eq "$name: install" "$expected" failed
    [ ! -e "$instdir" ] || fail "$name: the failed install was not rolled back"
  fi
}

# Usage: uninstall [VAR=value...] (the installed package is removed)
uninstall() {
  run env "${standin_env[@]}" "$@" wine msiexec /x "$scratch/$installed/package.msi" /qn \
    "INSTALLFOLDER=$(windows_path "$instdir")\\"
  cat "$scratch/out" "$scratch/err" >&2
  expect_eq "$name: uninstall exit status" 0 "$status"
  installed=
  [ ! -e "$instdir/revokeright.exe" ] || fail "$name: the uninstall left revokeright.exe"
}
# Should a check fail while a product is installed, it must not stay in the
# shared prefix.
cleanup() {
  if [ -n "$installed" ]; then
    (uninstall) || true
  fi
  forget_record
  rm -rf "$scratch"
}

# The record's value ("none" when it is missing or empty).
record() {
  local value
  if value=$(timeout 60 wine reg query "$key" /v GrantedServiceLogonRight /reg:32 2>/dev/null); then
    value=$(printf '%s\n' "$value" | tr -d '\r' | sed -n 's/^ *GrantedServiceLogonRight *REG_SZ *//p')
  else
    value=
  fi
  printf '%s' "${value:-none}"
}
expect_record() {
  expect_eq "$1: the record" "$2" "$(record)"
}

account=svc_backup
lifecycle_calls "$account" '"'
v1_code=$(msiinfo export "$scratch/v1/package.msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
[ -n "$v1_code" ] || fail "v1 has no ProductCode"
v2_code=$(msiinfo export "$scratch/v2/package.msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')

# The upgrade: the old version removed as the new one's RemoveExistingProducts
# would (with UPGRADINGPRODUCTCODE), then the new version installed.
upgrade() {
  run env "${standin_env[@]}" wine msiexec /x "$scratch/$installed/package.msi" /qn \
    "INSTALLFOLDER=$(windows_path "$instdir")\\" "UPGRADINGPRODUCTCODE=$v2_code"
  cat "$scratch/out" "$scratch/err" >&2
  expect_eq "$name: removal of the old version" 0 "$status"
  installed=
  install v2 ok
}

name="held before"
touch "$scratch/held"
install v1 ok
expect_calls "$name" "$check"
expect_record "$name" none
name="held before, upgrade"
upgrade
expect_calls "$name" "$check"
uninstall
expect_calls "$name, uninstall"
expect_held "$name, after the uninstall" yes

name="not held"
rm -f "$scratch/held"
install v1 ok
expect_calls "$name" "$check" "$grant"
expect_held "$name" yes
expect_record "$name" "$account"
uninstall
expect_calls "$name, uninstall" "$revoke"
expect_held "$name, after the uninstall" no
expect_record "$name, after the uninstall" none

name="not held, upgrade"
install v1 ok
expect_calls "$name" "$check" "$grant"
upgrade
expect_calls "$name: no revoke in the removal of v1; v2 checks" "$check"
expect_record "$name, after the upgrade" "$account"
uninstall
expect_calls "$name, uninstall of v2" "$revoke"
expect_held "$name, after the uninstall" no
expect_record "$name, after the uninstall" none

loader=$((0xC0000135 - (1 << 32)))
# case | package | scripted status | programs that ran
for row in "failed check|v1|GRANTRIGHT_STANDIN_CHECKRIGHT=13|$check" \
  "check malformed|v1|GRANTRIGHT_STANDIN_CHECKRIGHT=1|$check" \
  "check says 2|v1|GRANTRIGHT_STANDIN_CHECKRIGHT=2|$check" \
  "check cannot load|v1|GRANTRIGHT_STANDIN_CHECKRIGHT=$loader|$check" \
  "checkright.exe missing|no-checkright|UNUSED=|" \
  "check not a program|check-not-a-program|UNUSED=|" \
  "failed grant|v1|GRANTRIGHT_STANDIN_GRANTRIGHT=13|$check|$grant" \
  "grant says 3|v1|GRANTRIGHT_STANDIN_GRANTRIGHT=3|$check|$grant" \
  "grant cannot load|v1|GRANTRIGHT_STANDIN_GRANTRIGHT=0xC0000135|$check|$grant"; do
  IFS='|' read -r name package scripted call1 call2 <<<"$row"
  rm -f "$scratch/held"
  install "$package" failed "$scripted"
  expect_calls "$name" ${call1:+"$call1"} ${call2:+"$call2"}
  expect_record "$name" none
  expect_held "$name" no
done

for row in "failed revoke|GRANTRIGHT_STANDIN_REVOKERIGHT=13" \
  "revoke cannot load|GRANTRIGHT_STANDIN_REVOKERIGHT=0xC0000135" \
  "revokeright.exe missing|MISSING=1"; do
  IFS='|' read -r name scripted <<<"$row"
  rm -f "$scratch/held"
  install v1 ok
  expect_calls "$name" "$check" "$grant"
  [ "$scripted" != MISSING=1 ] || rm "$instdir/revokeright.exe"
  uninstall "$scripted"
  if [ "$scripted" = MISSING=1 ]; then expect_calls "$name"; else expect_calls "$name" "$revoke"; fi
  expect_record "$name: the record stays" "$account"
  expect_held "$name" yes
  forget_record
done

# shellcheck disable=SC1003  # the names end in a backslash
for account in 'a"b' 'CONTOSO\' '\' 'a%PATH%b' ''; do
  name="account [$account]"
  rm -f "$scratch/held"
  install v1 failed
  expect_calls "$name: refused"
  expect_record "$name" none
done
# shellcheck disable=SC2016  # $x is part of the name
for account in 'NT SERVICE\My Service (x86) & co ^ ( ) ! ;,= $x' '*S-1-5-20'; do
  name="account [$account]"
  rm -f "$scratch/held"
  install v1 ok
  expect_calls "$name" "checkright -u \"$account\" +r SeServiceLogonRight" \
    "grantright -u \"$account\" +r SeServiceLogonRight"
  expect_record "$name" "$account"
  uninstall
  expect_calls "$name" "revokeright -u \"$account\" +r SeServiceLogonRight"
done

# The real programs, for an account Wine knows. Wine's LSA records no
# rights, so checkright says 3 and the grant is made.
name="real programs"
account=Administrators
install real ok
expect_record "$name" Administrators
uninstall
expect_record "$name, after the uninstall" none

if [ -z "${RECIPE_FAULT_FILE:-}" ]; then
  args=("$readme" "$programs" "$standin")
  expect_fault_caught wix "revokes without the record" 's/REMOVE="ALL" AND GRANTEDACCOUNT AND NOT UPGRADINGPRODUCTCODE/REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE/' "${args[@]}"
  expect_fault_caught wix "revokes in an upgrade" 's/REMOVE="ALL" AND GRANTEDACCOUNT AND NOT UPGRADINGPRODUCTCODE/REMOVE="ALL" AND GRANTEDACCOUNT/' "${args[@]}"
  expect_fault_caught wix "revoke blocks the uninstall" 's/JScriptCall="Uninstall"/&/;s/Return="ignore"/Return="check"/' "${args[@]}"
  expect_fault_caught wix "runs impersonated" 's/Impersonate="no"/Impersonate="yes"/' "${args[@]}"
  expect_fault_caught wix-script "drops the predecessor's record" 's/^  var status = runRightProgram(folder, "checkright.exe", account);/  new ActiveXObject("WScript.Shell").RegWrite(recordValue, "", "REG_SZ");\n&/' "${args[@]}"
  # Only the tables show these two: under Wine an impersonated action runs
  # as the same user, and a revoke without the record gets an empty account,
  # which the script refuses.
  export RECIPE_SKIP_TABLE_CHECK=1
  expect_fault_caught wix "revokes in an upgrade" 's/REMOVE="ALL" AND GRANTEDACCOUNT AND NOT UPGRADINGPRODUCTCODE/REMOVE="ALL" AND GRANTEDACCOUNT/' "${args[@]}"
  expect_fault_caught wix "revoke blocks the uninstall" 's/JScriptCall="Uninstall"/&/;s/Return="ignore"/Return="check"/' "${args[@]}"
  expect_fault_caught wix-script "drops the predecessor's record" 's/^  var status = runRightProgram(folder, "checkright.exe", account);/  new ActiveXObject("WScript.Shell").RegWrite(recordValue, "", "REG_SZ");\n&/' "${args[@]}"
  unset RECIPE_SKIP_TABLE_CHECK
  expect_fault_caught wix-script "grants when check said 0" 's/if (status === 0) return 1;.*//;s/if (status !== 3) return 3;/if (status !== 3 \&\& status !== 0) return 3;/' "${args[@]}"
  expect_fault_caught wix-script "records when the grant failed" 's/if (runRightProgram(folder, "grantright.exe", account) !== 0) return 3;/runRightProgram(folder, "grantright.exe", account);/' "${args[@]}"
  expect_fault_caught wix-script "lets a trailing backslash through" 's/|\\\\\$//' "${args[@]}"
  expect_fault_caught wix-script "lets a quotation mark through" 's/\["%\]/[%]/' "${args[@]}"
  expect_fault_caught wix-script "empties the record when the revoke failed" 's/if (runRightProgram(folder, "revokeright.exe", account) !== 0) return 3;/runRightProgram(folder, "revokeright.exe", account);/' "${args[@]}"
fi
echo "MSI lifecycle recipe: ok"
