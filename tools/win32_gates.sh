#!/usr/bin/env bash
# Gates of MORVALIX.EXE for Windows 95/98 on Pentium and Pentium MMX class PCs,
# run after every link of the win32 tree. A program that fails one is deleted,
# so no unfit MORVALIX.EXE is left behind.
#
#   win32_gates.sh EXE ALLOWLIST
#
# 1. No instruction that a Pentium MMX lacks: CMOV, FCMOV, FCOMI, SSE and later.
# 2. Every imported function is in ALLOWLIST ("dll function" per line), which
#    holds only what Windows 95 has (ANSI functions, Winsock 1.1).
# 3. A 32-bit GUI program that declares OS and subsystem version 4.0.
# Also: no static constructors, since the program's own entry point does not
# run them.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 EXE ALLOWLIST" >&2
  exit 2
fi
exe=$1
allow=$2
OBJDUMP=${MV_OBJDUMP:-i686-w64-mingw32-objdump}
NM=${MV_NM:-i686-w64-mingw32-nm}
name=$(basename "$exe")
failed=0

fail() {
  echo "$name: $*" >&2
  failed=1
}

headers=$("$OBJDUMP" -p "$exe") || { echo "$name: cannot read the program" >&2; exit 1; }
[ -r "$allow" ] || { echo "$name: cannot read the import allow-list $allow" >&2; exit 1; }

# Gate 3: header fields as objdump -p prints them.
field() { awk -v k="$1" '$1 == k { print $2; exit }' <<<"$headers"; }
grep -q 'file format pei-i386' <<<"$headers" || fail "not a 32-bit x86 PE program"
[ "$(field Magic)" = 010b ] || fail "not PE32 (magic $(field Magic))"
[ "$(field Subsystem)" = 00000002 ] || fail "not a GUI program (subsystem $(field Subsystem))"
for f in MajorOSystemVersion:4 MinorOSystemVersion:0 MajorSubsystemVersion:4 MinorSubsystemVersion:0; do
  k=${f%%:*}
  want=${f#*:}
  got=$(field "$k")
  [ "$got" = "$want" ] || fail "$k is ${got:-missing}, Windows 95 needs $want"
done

# Gate 2: imports. objdump lists each DLL as "DLL Name: X", then one line per
# function: address, hint and name (ordinal imports have no name).
imports=$(awk '
  /^\tDLL Name: / { dll = tolower($3); next }
  dll != "" && /^\t[0-9a-f]+\t/ {
    if (NF >= 3) print dll, $3; else print dll, "#ordinal-" $2
    next
  }
  /^$/ { dll = "" }' <<<"$headers")
allowed=$(sed -e 's/#.*//' "$allow" | awk 'NF == 2 { print tolower($1), $2 }' | sort -u)
while read -r dll fn; do
  [ -n "$dll" ] || continue
  grep -qxF "$dll $fn" <<<"$allowed" || fail "imports $fn from $dll, which is not on the Windows 95 list ($allow)"
done <<<"$imports"

# Gate 1: instructions. Mnemonics of CMOV, FCMOV, FCOMI and of SSE, 3DNow!
# and later extensions that use no xmm register; any xmm/ymm/zmm or mask
# register is caught separately.
bad_mnemonic='^(cmov|fcmov|fcomi|fucomi|[lms]fence|prefetch|movnt|maskmov|pshufw|pavg|pextr|pinsr|pmaxsw|pmaxub|pminsw|pminub|pmovmskb|pmulhuw|psadbw|pmulhrw|pswapd|femms|pf|pi2f|clflush|ldmxcsr|stmxcsr|fxsave|fxrstor|xsave|xrstor|xgetbv|sysenter|sysexit|syscall|sysret|fisttp|popcnt|lzcnt|tzcnt|movbe|crc32|rdtscp|rdrand|rdseed|andn|bextr|blsi|blsr|blsmsk|bzhi|pdep|pext|rorx|sarx|shlx|shrx|mulx|adcx|adox)'
offending=$("$OBJDUMP" -d --no-show-raw-insn -w "$exe" | awk -v bad="$bad_mnemonic" '
  /^[0-9a-f]+ <.*>:$/ { fn = $2; next }
  /^ *[0-9a-f]+:\t/ {
    insn = $0
    sub(/^ *[0-9a-f]+:\t/, "", insn)
    mnemonic = insn
    sub(/[ \t].*/, "", mnemonic)
    if (mnemonic ~ bad || insn ~ /%[xyz]mm[0-9]|%k[0-7]/) print fn " " insn
  }')
if [ -n "$offending" ]; then
  count=$(wc -l <<<"$offending")
  fail "$count instructions that a Pentium MMX lacks, first ones:"
  head -20 <<<"$offending" | sed 's/^/    /' >&2
fi

# Static constructors: the linker puts them between __CTOR_LIST__ (-1 first)
# and its terminating 0, just before __DTOR_LIST__.
syms=$("$NM" "$exe" 2>/dev/null || true)
ctor=$(awk '$3 == "___CTOR_LIST__" { print $1 }' <<<"$syms")
dtor=$(awk '$3 == "___DTOR_LIST__" { print $1 }' <<<"$syms")
if [ -n "$ctor" ] && [ -n "$dtor" ]; then
  [ $((16#$dtor - 16#$ctor)) -le 8 ] || fail "has static constructors, which its own entry point never runs"
fi

if [ "$failed" != 0 ]; then
  rm -f "$exe"
  echo "$name: not fit for Windows 95/98 on a Pentium; removed" >&2
  exit 1
fi
echo "$name: Windows 95 gates passed"
