#!/bin/bash
# Counts what the client pays per pixel to show a frame: zlib's uncompress
# plus decode_tiles, in instructions, with valgrind's callgrind collecting
# only inside bench_decoder's mv_counted_decode. Prints one line per kind of
# frame (the full first frames and the changed frames of the corpus, encoded
# at 640x480 in default mode):
#   full first frames: instructions per pixel: N
#   changed frames: instructions per pixel: N
# Usage: tools/callgrind_decode.sh [path/to/bench_decoder] [sequence...]
# The target is at most 25 instructions per pixel on full first frames.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/native/bench/bench_decoder}
shift || true
if [ ! -x "$bin" ]; then
    echo "callgrind_decode: no bench_decoder at $bin (build the native tree first)" >&2
    exit 1
fi
if ! command -v valgrind >/dev/null; then
    echo "callgrind_decode: valgrind is not installed" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for kind in first changed; do
    out=$work/callgrind.$kind
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=mv_counted_decode \
        "$bin" --count "$kind" "$@" >"$work/log.$kind" 2>"$work/err.$kind" || {
        cat "$work/err.$kind" >&2
        exit 1
    }
    pixels=$(sed -n 's/^pixels: //p' "$work/log.$kind")
    frames=$(sed -n 's/^frames: //p' "$work/log.$kind")
    instructions=$(sed -n 's/^totals: //p' "$out" | awk '{print $1}')
    if [ -z "$pixels" ] || [ -z "$instructions" ]; then
        echo "callgrind_decode: no count for $kind frames" >&2
        exit 1
    fi
    label=$([ "$kind" = first ] && echo "full first frames" || echo "changed frames")
    awk -v i="$instructions" -v p="$pixels" -v f="$frames" -v l="$label" \
        'BEGIN { printf "%s: instructions per pixel: %.2f (%d frames, %d instructions)\n", l, i / p, f, i }'
done
