#!/bin/bash
# Counts what the Pentium build of the client pays per pixel to show a frame:
# zlib's uncompress plus decode_tiles compiled as MORVALIX.EXE compiles them
# (-m32 -march=i586 -mtune=pentium -Os, zlib from the same Debian source), in
# a small 32-bit Linux program (bench/i586/count_decode.cpp). The frames are
# the corpus frames at 640x480 that bench_decoder encodes (--dump): the full
# first frames and the changed frames. Prints, like tools/callgrind_decode.sh:
#   full first frames: instructions per pixel: N
#   changed frames: instructions per pixel: N
# Counted with valgrind's callgrind where the kernel runs 32-bit programs;
# elsewhere with qemu-i386 (qemu-user), from its log of translated blocks and
# their executions, less a run that only reads the frames.
# Usage: tools/count_decode_i586.sh [path/to/bench_decoder] [sequence...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/native/bench/bench_decoder}
shift || true
zsrc=$root/build/zlib-src
for need in "$bin:bench_decoder (build the native tree first)" "$zsrc/zlib.h:zlib's source (run tools/setup.sh)"; do
  [ -e "${need%%:*}" ] || { echo "count_decode_i586: no ${need#*:} at ${need%%:*}" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flags=(-m32 -march=i586 -mtune=pentium -Os)
for c in adler32 crc32 inffast inflate inftrees uncompr zutil; do
  gcc "${flags[@]}" -w -c "$zsrc/$c.c" -o "$work/$c.o"
done
g++ "${flags[@]}" -static -fno-exceptions -fno-rtti -I"$root" -I"$zsrc" \
  "$root/bench/i586/count_decode.cpp" "$root/client/tile_decoder.cpp" "$work"/*.o -o "$work/count_decode"

if bash "$root/tools/can_run_32bit.sh" >/dev/null && command -v valgrind >/dev/null; then
  count() {  # count FRAMES [--read-only]: instructions of the whole run
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$work/count_decode" "$@" >/dev/null 2>&1
    sed -n 's/^totals: //p' "$work/cg" | awk '{print $1}'
  }
  how=callgrind
elif command -v qemu-i386 >/dev/null; then
  # Every translated block once with its instructions (in_asm), then one
  # line per execution of a block (exec; nochain makes every execution pass
  # through the logger).
  count() {
    qemu-i386 -d nochain,in_asm,exec -D /dev/fd/3 "$work/count_decode" "$@" 3>&1 >/dev/null |
      awk '
      /^IN:/ { inblock = 1; n = 0; pc = ""; next }
      inblock && /^0x[0-9a-f]+:/ { if (pc == "") pc = substr($1, 3, length($1) - 3); n++; next }
      inblock && /^$/ { if (pc != "") size[pc] = n; inblock = 0; next }
      /^Trace / { split($0, a, "[[/]"); total += size[a[3]] }
      END { printf "%d\n", total }'
  }
  how=qemu-i386
else
  echo "count_decode_i586: neither 32-bit programs nor qemu-i386 (qemu-user) can run here" >&2
  exit 1
fi

for kind in first changed; do
  frames=$work/frames.$kind
  n=$("$bin" --dump "$kind" "$frames" "$@" | sed -n 's/^frames: //p')
  all=$(count "$frames")
  base=$(count "$frames" --read-only)
  label=$([ "$kind" = first ] && echo "full first frames" || echo "changed frames")
  awk -v i="$((all - base))" -v f="$n" -v l="$label" -v how="$how" \
    'BEGIN { if (f == 0 || i <= 0) exit 1
             printf "%s: instructions per pixel: %.2f (%d frames, %d instructions, i586 build, %s)\n", l, i / (f * 640 * 480), f, i, how }'
done
