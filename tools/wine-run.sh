#!/usr/bin/env bash
# Runs a Windows program of a build tree under wine64. This is the win64 tree's
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs the Windows test programs here.
#
#   wine-run.sh --tree TREE PROGRAM [ARGS...]   run PROGRAM, exit with its code
#   wine-run.sh --stop TREE                     end the tree's Wine and Xvfb
#
# Everything lives in TREE/wine: the Wine prefix (made once with wineboot), a
# lock that serialises that set-up between parallel test runs, and an Xvfb on
# a free display number shared by all programs of the tree. The display is
# written to TREE/wine/display (for screenshots); MV_WINE_DISPLAY picks an
# existing display instead.
set -euo pipefail

WINE64=/usr/lib/wine/wine64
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

export WINEPREFIX="$state/prefix"
export WINEARCH=win64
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

if [ "$mode" = --stop ]; then
  [ -d "$WINEPREFIX" ] && "$WINESERVER" -k 2>/dev/null || true
  pid=$(xvfb_pid)
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
  fi
  rm -f "$state/xvfb.pid" "$state/display"
  exit 0
fi
[ $# -ge 1 ] || usage

# Starts an Xvfb that outlives this script (it is detached and holds none of
# our descriptors, so ctest does not wait for it) and records its display.
start_xvfb() {
  command -v Xvfb >/dev/null || { echo "wine-run: Xvfb is missing (run tools/setup.sh)" >&2; return 1; }
  rm -f "$state/display.new"
  # Wine's desktop processes belong to the old display: end them first.
  [ -d "$WINEPREFIX" ] && "$WINESERVER" -k 2>/dev/null 9>&- || true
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

setup() {
  if [ -z "${MV_WINE_DISPLAY:-}" ]; then
    local disp
    disp=$(cat "$state/display" 2>/dev/null || true)
    if [ -z "$(xvfb_pid)" ] || [ ! -S "/tmp/.X11-unix/X${disp#:}" ]; then
      start_xvfb
    fi
  fi
  if [ ! -f "$WINEPREFIX/.mv-ready" ]; then
    echo "wine-run: making the Wine prefix $WINEPREFIX" >&2
    DISPLAY=$(display) "$WINE64" wineboot -i </dev/null >"$state/wineboot.log" 2>&1 9>&- ||
      { echo "wine-run: wineboot failed; see $state/wineboot.log" >&2; return 1; }
    touch "$WINEPREFIX/.mv-ready"
  fi
}

display() {
  if [ -n "${MV_WINE_DISPLAY:-}" ]; then echo "$MV_WINE_DISPLAY"; else cat "$state/display"; fi
}

exec 9>"$state/lock"
flock 9
setup
exec 9>&-

DISPLAY=$(display)
export DISPLAY
exec "$WINE64" "$@"
