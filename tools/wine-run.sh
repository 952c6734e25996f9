#!/usr/bin/env bash
# Runs a Windows program of a build tree under Wine. This is the Windows trees'
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs the Windows test programs here.
#
#   wine-run.sh --tree TREE PROGRAM [ARGS...]   run PROGRAM, exit with its code
#   wine-run.sh --stop TREE                     end the tree's Wine and Xvfb
#
# Everything lives in TREE/wine: two Wine prefixes, a lock that serialises
# their set-up between parallel test runs, an Xvfb on a free display number
# shared by all programs of the tree, and one persistent wineserver per
# prefix that serves every program until --stop. A 32-bit program (PE32, such
# as MORVALIX.EXE) runs in the 32-bit prefix "prefix32" with Debian's 32-bit Wine
# (wine32:i386); any other in the 64-bit prefix "prefix" with wine64. The
# display is written to TREE/wine/display (for screenshots); MV_WINE_DISPLAY
# picks an existing display instead.
set -euo pipefail

WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver

usage() {
  echo "usage: $0 --tree TREE PROGRAM [ARGS...] | --stop TREE" >&2
  exit 2
}

[ $# -ge 2 ] || usage
mode=$1
tree=$2
shift 2
[ "$mode" = --tree ] || [ "$mode" = --stop ] || usage
if [ "$mode" = --stop ] && [ ! -d "$tree" ]; then
  exit 0
fi
tree=$(cd "$tree" && pwd)
state="$tree/wine"
mkdir -p "$state"

export WINEDEBUG=-all
# No prompts to install Mono or Gecko; tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Prints the pid of the tree's Xvfb when it still runs, else nothing.
xvfb_pid() {
  local pid
  pid=$(cat "$state/xvfb.pid" 2>/dev/null || true)
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = Xvfb ] || return 0
  # An ended server that nobody has reaped yet does not count.
  [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || true)" = Z ] || echo "$pid"
  return 0
}

# stop_prefix PREFIX: ends the prefix's wineserver and every program in it.
stop_prefix() {
  [ -d "$1" ] && WINEPREFIX=$1 "$WINESERVER" -k 2>/dev/null 9>&- || true
}

if [ "$mode" = --stop ]; then
  stop_prefix "$state/prefix"
  stop_prefix "$state/prefix32"
  pid=$(xvfb_pid)
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
  fi
  rm -f "$state/xvfb.pid" "$state/display"
  exit 0
fi
[ $# -ge 1 ] || usage

# is_pe32 FILE: whether FILE is a 32-bit x86 Windows program (machine 0x14c).
is_pe32() {
  [ -f "$1" ] || return 1
  local pe machine
  pe=$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ') || return 1
  [ -n "$pe" ] || return 1
  machine=$(od -An -t x2 -j $((pe + 4)) -N 2 "$1" 2>/dev/null | tr -d ' ') || return 1
  [ "$machine" = 014c ]
}

if is_pe32 "$1"; then
  export WINEPREFIX="$state/prefix32" WINEARCH=win32
  WINE=$WINE32
else
  export WINEPREFIX="$state/prefix" WINEARCH=win64
  WINE=$WINE64
fi
[ -x "$WINE" ] || { echo "wine-run: $WINE is missing (run tools/setup.sh)" >&2; exit 1; }

# Starts an Xvfb that outlives this script (it is detached and holds none of
# our descriptors, so ctest does not wait for it) and records its display.
start_xvfb() {
  command -v Xvfb >/dev/null || { echo "wine-run: Xvfb is missing (run tools/setup.sh)" >&2; return 1; }
  rm -f "$state/display.new"
  # Wine's desktop processes belong to the old display: end them first.
  stop_prefix "$state/prefix"
  stop_prefix "$state/prefix32"
  # -displayfd makes Xvfb take the first free display number itself, so two
  # servers starting at once never fight over one number.
  (setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
     3>"$state/display.new" </dev/null >"$state/xvfb.log" 2>&1 9>&- &
   echo $! >"$state/xvfb.pid")
  local i
  for i in $(seq 100); do
    if [ -s "$state/display.new" ]; then
      echo ":$(tr -d '[:space:]' <"$state/display.new")" >"$state/display"
      rm -f "$state/display.new"
      return 0
    fi
    [ -n "$(xvfb_pid)" ] || break
    sleep 0.1
  done
  echo "wine-run: Xvfb did not start; see $state/xvfb.log" >&2
  return 1
}

display() {
  if [ -n "${MV_WINE_DISPLAY:-}" ]; then echo "$MV_WINE_DISPLAY"; else cat "$state/display"; fi
}

# Makes the prefix: wineboot -i returns while parts of the first boot still
# run (services restarting after the prefix update, registry being flushed),
# and the server of that boot ends a moment later, killing its system
# processes. A program started in that window can hang before its message
# loop, so wait for the boot's server to end: then every program, the first
# included, starts Wine the same way, on a finished prefix.
make_prefix() {
  local log="$state/wineboot-${WINEARCH}.log"
  echo "wine-run: making the Wine prefix $WINEPREFIX" >&2
  DISPLAY=$(display) "$WINE" wineboot -i </dev/null >"$log" 2>&1 9>&- ||
    { echo "wine-run: wineboot failed; see $log" >&2; return 1; }
  if ! timeout 120 "$WINESERVER" -w </dev/null >>"$log" 2>&1 9>&-; then
    echo "wine-run: the first boot of $WINEPREFIX did not end within 120 s; see $log" >&2
    return 1
  fi
  touch "$WINEPREFIX/.mv-ready"
}

setup() {
  if [ -z "${MV_WINE_DISPLAY:-}" ]; then
    local disp
    disp=$(cat "$state/display" 2>/dev/null || true)
    if [ -z "$(xvfb_pid)" ] || [ ! -S "/tmp/.X11-unix/X${disp#:}" ]; then
      start_xvfb
    fi
  fi
  [ -f "$WINEPREFIX/.mv-ready" ] || make_prefix
  # One wineserver for the whole test step: without it each program starts
  # a server of its own, and with it services and the desktop (3-7 s). -p
  # keeps it until --stop ends it; when one runs already it says so (2).
  local rc=0
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 9>&- || rc=$?
  if [ "$rc" = 2 ]; then return 0; fi
  if [ "$rc" != 0 ]; then
    echo "wine-run: the wineserver of $WINEPREFIX did not start ($rc)" >&2
    return 1
  fi
  # Wine's own processes (services, the desktop) live as long as the server
  # and keep the standard handles of the program that started them: started
  # by a test, they would hold its output open and its runner waiting. Start
  # them here, on /dev/null.
  DISPLAY=$(display) setsid "$WINE" explorer.exe /desktop </dev/null >/dev/null 2>&1 9>&- &
  DISPLAY=$(display) "$WINE" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
}

exec 9>"$state/lock"
flock 9
setup
exec 9>&-

DISPLAY=$(display)
export DISPLAY
exec "$WINE" "$@"
