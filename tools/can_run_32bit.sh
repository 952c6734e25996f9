#!/usr/bin/env bash
# Whether this machine can run MORVALIX.EXE under Debian's 32-bit Wine: the
# kernel must run 32-bit x86 programs (some kernels leave the IA32 support
# out) and wine32:i386 must be installed. A tiny -m32 program is built and
# run. Exits 0 when it can; otherwise prints the reason in one line and
# exits 1.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if ! echo 'int main(void) { return 0; }' | gcc -m32 -x c - -o "$dir/probe" 2>"$dir/log"; then
  echo "gcc -m32 cannot build a program ($(head -1 "$dir/log"))"
  exit 1
fi
if ! "$dir/probe" 2>"$dir/log"; then
  echo "the kernel cannot run 32-bit programs ($(sed 's/.*: //' "$dir/log" | head -1))"
  exit 1
fi
if [ ! -x /usr/lib/wine/wine ]; then
  echo "Debian's 32-bit Wine (/usr/lib/wine/wine from wine32:i386) is missing"
  exit 1
fi
exit 0
