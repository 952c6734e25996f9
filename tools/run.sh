#!/usr/bin/env bash
# The project's run command: installs what the builds need, builds the Linux
# MVHOST and runs it in the foreground with the example settings
# (examples/mvhost.ini). Where a display is available ($DISPLAY), it also
# builds MORVALIX.EXE and starts it under Debian's 32-bit Wine, windowed and
# connected to this host: its home screen lists the host's apps, Enter starts
# the selected one and shows its stream. Where the kernel cannot run 32-bit
# programs, the 64-bit twin of the win64 tree runs instead. The client has
# its own Wine prefix and state in build/run, so the test command may run at
# the same time; the host keeps its data (the web app's browser profiles) in
# build/run/host, so the checkout stays clean.
# Further arguments go to mvhost (e.g. -p 3301; the client follows the port).
# MV_BUILD_ROOT picks the folder of the trees (default build); MV_NO_CLIENT=1
# starts the host alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MV_BUILD_ROOT:-build}
bash tools/setup.sh
cmake --preset native -B "$build/native"
cmake --build "$build/native" -j "$(nproc)" --target mvhost

# The port the host will listen on: the example's, or the last "-p N".
port=3300
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  [ "${args[i]}" = -p ] && port=${args[i + 1]}
done

client_pid=""
if [ -n "${DISPLAY:-}" ] && [ "${MV_NO_CLIENT:-0}" != 1 ]; then
  if why=$(bash tools/can_run_32bit.sh); then
    tree=win32
  else
    echo "MORVALIX.EXE cannot run here, $why: the 64-bit twin runs instead"
    tree=win64
  fi
  cmake --preset "$tree" -B "$build/$tree" >/dev/null
  cmake --build "$build/$tree" -j "$(nproc)" --target morvalix
  run_dir="$build/run"
  mkdir -p "$run_dir/client"
  exe="$run_dir/client/MORVALIX.EXE"
  cp "$build/$tree/client/MORVALIX.EXE" "$exe"
  # MORVALIX keeps its settings next to the program.
  cat >"$(dirname "$exe")/MORVALIX.INI" <<INI
[Morvalix]
host=127.0.0.1
port=$port
bredd=640
hojd=480
fps=30
fullskarm=0
ljud=1
namn=Wine
INI
  MV_WINE_DISPLAY="$DISPLAY" bash tools/wine-run.sh --tree "$run_dir" "$exe" &
  client_pid=$!
  echo "MORVALIX startas under Wine på $DISPLAY (ansluter till 127.0.0.1:$port)"
  trap '[ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null; bash tools/wine-run.sh --stop "$run_dir"' EXIT
fi

# The host's data folder (Morvalix/) goes under LOCALAPPDATA, or in the
# current folder where that is not set, as on Linux.
host_data="$(cd "$build" && pwd)/run/host"
mkdir -p "$host_data"
LOCALAPPDATA="$host_data" "$build/native/host/mvhost" -c examples/mvhost.ini "$@"
