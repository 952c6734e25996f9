#!/usr/bin/env bash
# Puts stb_image v2.30 into build/stb-src/stb/ for the screencast's picture
# decoder (host/web/screencast_picture.cpp), which reads pictures from a
# process outside the host. Bookworm's libstb-dev carries v2.27, whose JPEG
# Huffman table builder writes past its end on a table of more than 256
# codes; the header comes instead from trixie's libstb-dev, pinned below.
# apt runs on a private configuration in a temporary folder: the machine's
# own apt entry gives the archive's URIs and signing key, and neither its
# sources nor its package lists change, so nothing else gets upgraded.
# Does nothing when the header is already there; prints apt's output only
# when something fails.
set -euo pipefail
package=libstb-dev
version=0.0~git20241109.5c20573+ds-1
suite=trixie
stb_version=v2.30

root=$(cd "$(dirname "$0")/.." && pwd)
dest=$root/build/stb-src/stb
have_version() { head -1 "$1" 2>/dev/null | grep -q "stb_image - $stb_version "; }
have_version "$dest/stb_image.h" && exit 0

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/sources.list.d" "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/deb"
MV_ENTRY_TYPE=deb MV_ENTRY_SUITES=$suite bash "$root/tools/deb_src_entry.sh" >"$tmp/sources.list.d/mv-stb.sources"
# As root, apt fetches as the user _apt, which must reach its folders and
# write where the package goes.
chmod 755 "$tmp"
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$tmp/deb"; fi
apt=(apt-get -q
  -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$tmp/sources.list.d"
  -o Dir::State::Lists="$tmp/lists" -o Dir::Cache="$tmp/cache"
  -o APT::Architectures="$(dpkg --print-architecture)" -o Acquire::Languages=none)
# --error-on=any: an index that fails its signature check is an error, not
# a warning after which the package would simply be missing.
if ! "${apt[@]}" update --error-on=any >"$tmp/log" 2>&1 ||
  ! (cd "$tmp/deb" && "${apt[@]}" download "$package=$version") >>"$tmp/log" 2>&1; then
  cat "$tmp/log" >&2
  echo "fetch_stb: could not fetch $package $version from $suite" >&2
  exit 1
fi
dpkg-deb -x "$tmp"/deb/"$package"_*.deb "$tmp/x"
if ! have_version "$tmp/x/usr/include/stb/stb_image.h"; then
  echo "fetch_stb: $package $version holds no stb_image $stb_version" >&2
  exit 1
fi
mkdir -p "$dest"
install -m 644 "$tmp/x/usr/include/stb/stb_image.h" "$dest/stb_image.h.new"
mv "$dest/stb_image.h.new" "$dest/stb_image.h"
