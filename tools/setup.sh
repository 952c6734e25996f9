#!/usr/bin/env bash
# Installs every Debian package that the builds, tests and benchmarks need,
# and unpacks zlib's source for the Windows 95 client build.
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# zlib for MORVALIX.EXE is built from Debian's source package with -march=i586:
# the packaged mingw zlib contains CMOV, which a Pentium lacks. Its deb-src
# entry copies the machine's own entry for the main archive (URIs, suites,
# signing key), so the source comes from whatever mirror or proxy apt uses.
main_archive_entry() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  {
    # deb822 files: one paragraph per entry; "Enabled: no" entries do not count.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = ""; FS = "\n" }
        {
          delete v
          for (i = 1; i <= NF; i++) {
            line = $i
            if (line ~ /^[ \t]*#/) continue
            if (line ~ /^[A-Za-z-]+:/) { key = tolower(substr(line, 1, index(line, ":") - 1)); line = substr(line, index(line, ":") + 1) }
            gsub(/^[ \t]+|[ \t]+$/, "", line)
            v[key] = (key in v && v[key] != "") ? v[key] " " line : line
          }
          if (tolower(v["enabled"]) == "no") next
          print v["types"] "\t" v["uris"] "\t" v["suites"] "\t" v["components"] "\t" v["signed-by"]
        }' "$f"
    done
    # One-line entries: deb [options] URI SUITE COMPONENT...
    if [ -f /etc/apt/sources.list ]; then
      awk '$1 == "deb" {
          key = ""; i = 2
          if ($2 ~ /^\[/) {
            for (; i <= NF; i++) {
              o = $i; gsub(/[][]/, "", o)
              if (o ~ /^signed-by=/) key = substr(o, 11)
              if ($i ~ /\]$/) { i++; break }
            }
          }
          comps = ""
          for (j = i + 2; j <= NF; j++) comps = comps " " $j
          print "deb\t" $i "\t" $(i + 1) "\t" substr(comps, 2) "\t" key
        }' /etc/apt/sources.list
    fi
  } | awk -F '\t' -v c="$codename" '
      $1 ~ /(^| )deb( |$)/ && (" " $4 " ") ~ / main / && (" " $3 " ") ~ (" " c " ") { print; exit }'
}

src_file=/etc/apt/sources.list.d/mv-src.sources
if ! grep -rqs --exclude=mv-src.sources '^[^#]*deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list; then
  entry=$(main_archive_entry || true)
  if [ -z "$entry" ]; then
    echo "setup: no apt entry for the main archive ($(. /etc/os-release && echo "${VERSION_CODENAME:-?}") main) in /etc/apt; cannot add the deb-src entry that zlib's source needs" >&2
    exit 1
  fi
  IFS=$'\t' read -r _ uris suites _ signed <<<"$entry"
  new_entry=$(mktemp)
  {
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uris" "$suites"
    [ -z "$signed" ] || printf 'Signed-By: %s\n' "$signed"
  } >"$new_entry"
  cmp -s "$new_entry" "$src_file" || $SUDO install -m 644 "$new_entry" "$src_file"
  rm -f "$new_entry"
fi

# MORVALIX.EXE runs under Debian's 32-bit Wine: the i386 architecture must be
# known to dpkg before its packages can be installed.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  g++ clang cmake ninja-build make pkg-config dpkg-dev \
  zlib1g-dev nlohmann-json3-dev libstb-dev libgtest-dev libgmock-dev googletest libbenchmark-dev \
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev binutils-mingw-w64 \
  wine wine64 xvfb xdotool x11-apps imagemagick \
  fonts-wine gcc-multilib g++-multilib qemu-user \
  pulseaudio pulseaudio-utils sox valgrind libclang-rt-14-dev python3

# Debian's 32-bit Wine for MORVALIX.EXE and the 32-bit X libraries it loads.
# On a kernel without 32-bit support some i386 install scripts cannot run;
# the tests then use the 64-bit twin, so only there is a failure a warning.
i386_packages=(wine32:i386 libxrender1:i386 libxrandr2:i386 libxcursor1:i386 libxi6:i386
  libxinerama1:i386 libxcomposite1:i386 libfreetype6:i386)
if ! $SUDO apt-get install -y -q --no-install-recommends "${i386_packages[@]}"; then
  if why=$(bash "$(dirname "$0")/can_run_32bit.sh"); then
    echo "setup: the 32-bit Wine packages did not install" >&2
    exit 1
  fi
  echo "setup: warning: the 32-bit Wine packages did not install cleanly ($why)" >&2
fi

# Source of zlib, pinned to the bookworm release (the security pool has no source).
dest="$(cd "$(dirname "$0")/.." && pwd)/build/zlib-src"
if [ ! -f "$dest/zlib.h" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -q --download-only zlib=1:1.2.13.dfsg-1 >/dev/null)
  mkdir -p "$dest"
  tar -xf "$tmp"/zlib_1.2.13.dfsg.orig.tar.* -C "$dest" --strip-components=1
  rm -rf "$tmp"
fi
echo "setup: done"
