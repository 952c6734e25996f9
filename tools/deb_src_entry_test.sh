#!/usr/bin/env bash
# Checks tools/deb_src_entry.sh on apt set-ups other than this machine's:
# each case writes an apt folder and compares the deb-src entry made from it
# (or the refusal) with what it must be. Prints one line per case and
# "N passed, N failed"; exits non-zero when a case goes the wrong way.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key=/usr/share/keyrings/debian-archive-keyring.gpg
# Case table: name | file in the apt folder | its text | expected output
# ("refused" when no entry can be made) [| settings for the script].
cases=(
  "deb822 with security and updates beside it|sources.list.d/debian.sources|Types: deb
URIs: http://apt-proxy.example:3142/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: $key

Types: deb
URIs: http://apt-proxy.example:3142/debian-security
Suites: bookworm-security
Components: main
Signed-By: $key|Types: deb-src
URIs: http://apt-proxy.example:3142/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $key"
  "deb822 security entry first, comments, disabled entry|sources.list.d/a.sources|# local mirror
Types: deb
URIs: http://local.example/debian-security
Suites: bookworm-security
Components: main

Enabled: no
Types: deb
URIs: http://old.example/debian
Suites: bookworm
Components: main

Types: deb
# the archive itself
URIs: http://local.example/debian
Suites: bookworm
Components: main|Types: deb-src
URIs: http://local.example/debian
Suites: bookworm
Components: main"
  "one-line entry with options|sources.list|deb [arch=amd64 signed-by=$key] http://mirror.example/debian bookworm main non-free-firmware|Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
Signed-By: $key"
  "one-line entries, security first, commented line|sources.list|# deb http://gone.example/debian bookworm main
deb http://sec.example/debian-security bookworm-security main
deb http://mirror.example/debian/ bookworm main|Types: deb-src
URIs: http://mirror.example/debian/
Suites: bookworm
Components: main"
  "only other releases and components|sources.list|deb http://mirror.example/debian bullseye main
deb http://mirror.example/debian bookworm contrib|refused"
  "no apt entries at all|sources.list||refused"
  "a deb entry of another release from the same archive and key|sources.list.d/debian.sources|Types: deb
URIs: http://apt-proxy.example:3142/debian-security
Suites: bookworm-security
Components: main
Signed-By: $key

Types: deb
URIs: http://apt-proxy.example:3142/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $key|Types: deb
URIs: http://apt-proxy.example:3142/debian
Suites: trixie
Components: main
Signed-By: $key|MV_ENTRY_TYPE=deb MV_ENTRY_SUITES=trixie"
)

passed=0
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r -d '' name file text expect settings <<<"$c" || true
  expect=${expect%$'\n'}
  settings=${settings%$'\n'}
  dir="$work/apt"
  rm -rf "$dir"
  mkdir -p "$dir/sources.list.d"
  printf '%s\n' "$text" >"$dir/$file"
  # shellcheck disable=SC2086 # the settings are words of NAME=VALUE
  if out=$(env $settings MV_APT_DIR="$dir" MV_CODENAME=bookworm bash "$root/tools/deb_src_entry.sh" 2>"$work/err"); then
    got=$out
  else
    got=refused
  fi
  if [ "$got" = "$expect" ] && { [ "$got" != refused ] || grep -q "no apt entry for the main archive" "$work/err"; }; then
    echo "ok    $name"
    passed=$((passed + 1))
  else
    echo "FAIL  $name"
    printf 'expected:\n%s\ngot:\n%s\n' "$expect" "$got" | sed 's/^/      /'
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
