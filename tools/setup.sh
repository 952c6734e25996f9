#!/usr/bin/env bash
# Installs every Debian package that the builds, tests and benchmarks need,
# and unpacks zlib's source for the Windows 95 client build.
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# zlib for MORVALIX.EXE is built from Debian's source package with -march=i586:
# the packaged mingw zlib contains CMOV, which a Pentium lacks.
if ! grep -rqs 'deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list; then
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    | $SUDO tee /etc/apt/sources.list.d/mv-src.sources >/dev/null
fi

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  g++ clang cmake ninja-build make pkg-config dpkg-dev \
  zlib1g-dev nlohmann-json3-dev libstb-dev libgtest-dev libgmock-dev googletest libbenchmark-dev \
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev binutils-mingw-w64 \
  wine wine64 xvfb xdotool x11-apps imagemagick \
  pulseaudio pulseaudio-utils sox valgrind libclang-rt-14-dev python3 chromium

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
