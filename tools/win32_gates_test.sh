#!/usr/bin/env bash
# Checks that tools/win32_gates.sh still rejects what would not run on
# Windows 95/98 on a Pentium: small programs, each with one fault, are linked
# like MORVALIX.EXE and put through the gates. Prints one line per case and
# "N passed, N failed"; exits non-zero when a case goes the wrong way.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gates="$root/tools/win32_gates.sh"
allow="$root/client/win/win95_imports.txt"
CXX=${MV_I686_CXX:-i686-w64-mingw32-g++-win32}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cflags=(-march=i586 -mtune=pentium -Os -fno-exceptions -fno-rtti -nostdinc++)
win95_link=(-mwindows -nostartfiles -Wl,-e,_startup_entry -Wl,--gc-sections
  -Wl,--subsystem,windows:4.0 -Wl,--major-os-version,4 -Wl,--minor-os-version,0
  -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0 -static-libgcc)

"$CXX" "${cflags[@]}" -c "$root/client/win/startup.cpp" -o "$work/startup.o" || exit 1

# Case table: name | "pass", or a text that the refusal must contain |
# compile flags | link flags | the source beside the start-up file.
cases=(
  "good|pass|||int v; int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR c, int) { MessageBoxA(0, c, \"x\", 0); return v; }"
  "cmov|cmovne|-march=i686 -O2||int pick(int a, int b, int c) { return c ? a : b; } int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int n) { return pick(n, 3, GetTickCount() & 1); }"
  "sse|%xmm|-msse2 -mfpmath=sse -O2||volatile double d = 2.5; int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int n) { return (int)(d * n); }"
  "wide function|imports MessageBoxW|||int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return MessageBoxW(0, L\"x\", L\"y\", 0); }"
  "winsock 2|imports getaddrinfo from ws2_32.dll||-lws2_32|#include <ws2tcpip.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR c, int) { addrinfo *r = 0; return getaddrinfo(c, \"3300\", 0, &r); }"
  "NT lock|imports TryEnterCriticalSection|||CRITICAL_SECTION cs; int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { InitializeCriticalSection(&cs); return TryEnterCriticalSection(&cs); }"
  "static constructor|static constructors|||struct T { DWORD t; T() : t(GetTickCount()) {} } boot; int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return (int)boot.t; }"
  "newer subsystem|MajorSubsystemVersion is 5||-Wl,--major-subsystem-version,5|int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }"
  "console program|not a GUI program||-Wl,--subsystem,console:4.0|int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }"
)

passed=0
failed=0
i=0
for c in "${cases[@]}"; do
  IFS='|' read -r name expect extra_c extra_l body <<<"$c"
  body=${c#*|*|*|*|}
  i=$((i + 1))
  src="$work/case$i.cpp"
  exe="$work/case$i.exe"
  printf '#include <winsock2.h>\n#include <windows.h>\n%s\n' "$body" >"$src"
  # shellcheck disable=SC2086
  if ! "$CXX" "${cflags[@]}" $extra_c -c "$src" -o "$work/case$i.o" ||
     ! "$CXX" "$work/case$i.o" "$work/startup.o" "${win95_link[@]}" $extra_l -o "$exe"; then
    echo "FAIL  $name: could not build the case"
    failed=$((failed + 1))
    continue
  fi
  if bash "$gates" "$exe" "$allow" >"$work/out" 2>&1; then got=pass; else got=refused; fi
  if [ "$expect" = pass ]; then
    [ "$got" = pass ]
  else
    # Refused for the right reason, and the program removed.
    [ "$got" = refused ] && grep -qF -- "$expect" "$work/out" && [ ! -e "$exe" ]
  fi
  if [ $? = 0 ]; then
    echo "ok    $name: $got"
    passed=$((passed + 1))
  else
    echo "FAIL  $name: $got, expected ${expect}"
    sed 's/^/      /' "$work/out"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
