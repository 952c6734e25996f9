#!/usr/bin/env bash
# Installs every Debian package that the builds, tests and benchmarks need,
# unpacks zlib's source for the Windows 95 client build and fetches the
# screencast's picture decoder (tools/fetch_stb.sh).
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# zlib for MORVALIX.EXE is built from Debian's source package with -march=i586:
# the packaged mingw zlib contains CMOV, which a Pentium lacks. Its deb-src
# entry copies the machine's own entry for the main archive (URIs, suites,
# signing key), so the source comes from whatever mirror or proxy apt uses.
src_file=/etc/apt/sources.list.d/mv-src.sources
if ! grep -rqs --exclude=mv-src.sources '^[^#]*deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list; then
  new_entry=$(mktemp)
  if ! bash "$(dirname "$0")/deb_src_entry.sh" >"$new_entry"; then
    rm -f "$new_entry"
    exit 1
  fi
  cmp -s "$new_entry" "$src_file" || $SUDO install -m 644 "$new_entry" "$src_file"
  rm -f "$new_entry"
fi

# MORVALIX.EXE runs under Debian's 32-bit Wine: the i386 architecture must be
# known to dpkg before its packages can be installed.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

# Another apt run on the machine (an upgrade, a second set-up) holds apt's
# locks for a while: wait for it rather than fail.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
[ -z "$SUDO" ] || apt_get=("$SUDO" "${apt_get[@]}")
# The timeout covers dpkg's lock; apt-get update's own lock is waited for here.
update_err=$(mktemp)
trap 'rm -f "$update_err"' EXIT
for try in $(seq 60); do
  if "${apt_get[@]}" update -q 2>"$update_err"; then break; fi
  if ! grep -q 'Could not get lock' "$update_err" || [ "$try" = 60 ]; then
    cat "$update_err" >&2
    exit 1
  fi
  echo "setup: apt is busy (another apt-get runs); waiting" >&2
  sleep 10
done
"${apt_get[@]}" install -y -q --no-install-recommends \
  g++ clang cmake ninja-build make pkg-config dpkg-dev \
  zlib1g-dev nlohmann-json3-dev libstb-dev libgtest-dev libgmock-dev googletest libbenchmark-dev \
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev binutils-mingw-w64 \
  wine wine64 xvfb xdotool x11-apps imagemagick \
  fonts-wine gcc-multilib g++-multilib qemu-user \
  pulseaudio pulseaudio-utils sox valgrind libclang-rt-14-dev python3 chromium

# Debian's 32-bit Wine for MORVALIX.EXE and the 32-bit X libraries it loads.
# On a kernel without 32-bit support some i386 install scripts cannot run;
# the tests then use the 64-bit twin, so only there is a failure a warning.
i386_packages=(wine32:i386 libxrender1:i386 libxrandr2:i386 libxcursor1:i386 libxi6:i386
  libxinerama1:i386 libxcomposite1:i386 libfreetype6:i386)
if ! "${apt_get[@]}" install -y -q --no-install-recommends "${i386_packages[@]}"; then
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

bash "$(dirname "$0")/fetch_stb.sh"
echo "setup: done"
