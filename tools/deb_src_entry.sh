#!/usr/bin/env bash
# Prints a deb-src entry (deb822) for the main archive of this machine's own
# apt set-up: the URIs, suites and signing key of the deb entry that holds
# the release's main component, from /etc/apt/sources.list.d/*.sources and
# /etc/apt/sources.list. tools/setup.sh installs it so that zlib's source
# comes from whatever mirror or proxy apt is set up for.
# MV_ENTRY_TYPE (default deb-src) and MV_ENTRY_SUITES (default the entry's
# own suites) print another entry of the same archive and key instead:
# tools/fetch_stb.sh reads another release's packages that way.
# MV_APT_DIR (default /etc/apt) and MV_CODENAME (default VERSION_CODENAME of
# /etc/os-release) let tools/deb_src_entry_test.sh try other set-ups.
# Exits 1 with a message when no such entry exists.
set -euo pipefail
apt_dir=${MV_APT_DIR:-/etc/apt}
codename=${MV_CODENAME:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}

# One line per deb entry: TYPES <tab> URIS <tab> SUITES <tab> COMPONENTS <tab> SIGNED-BY
entries() {
  local f
  # deb822 files: one paragraph per entry; "Enabled: no" entries do not count.
  for f in "$apt_dir"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        split("", v)
        key = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^[ \t]*#/) continue
          if (line ~ /^[A-Za-z-]+:/) {
            key = tolower(substr(line, 1, index(line, ":") - 1))
            line = substr(line, index(line, ":") + 1)
          }
          gsub(/^[ \t]+|[ \t]+$/, "", line)
          v[key] = (key in v && v[key] != "") ? v[key] " " line : line
        }
        if (tolower(v["enabled"]) == "no") next
        print v["types"] "\t" v["uris"] "\t" v["suites"] "\t" v["components"] "\t" v["signed-by"]
      }' "$f"
  done
  # One-line entries: deb [options] URI SUITE COMPONENT...
  for f in "$apt_dir"/sources.list "$apt_dir"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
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
      }' "$f"
  done
}

entry=""
if [ -n "$codename" ]; then
  entry=$(entries | awk -F '\t' -v c="$codename" '
    (" " $1 " ") ~ / deb / && (" " $4 " ") ~ / main / && (" " $3 " ") ~ (" " c " ") { print; exit }')
fi
if [ -z "$entry" ]; then
  echo "deb_src_entry: no apt entry for the main archive (${codename:-unknown release} main) in $apt_dir" >&2
  exit 1
fi
IFS=$'\t' read -r _ uris suites _ signed <<<"$entry"
printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: main\n' "${MV_ENTRY_TYPE:-deb-src}" "$uris" "${MV_ENTRY_SUITES:-$suites}"
[ -z "$signed" ] || printf 'Signed-By: %s\n' "$signed"
