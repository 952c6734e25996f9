#!/usr/bin/env bash
# The project's run command: installs what the build needs, builds the native
# tree and runs the Linux MVHOST in the foreground with the example settings
# (examples/mvhost.ini). Further arguments go to mvhost (e.g. -p 3301).
# MV_BUILD_ROOT picks the folder of the trees (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MV_BUILD_ROOT:-build}
bash tools/setup.sh
cmake --preset native -B "$build/native"
cmake --build "$build/native" -j "$(nproc)" --target mvhost
exec "$build/native/host/mvhost" -c examples/mvhost.ini "$@"
