#!/usr/bin/env bash
# The project's run command: installs what the build needs, builds the native
# tree and runs the Linux MVHOST in the foreground with the example settings
# (examples/mvhost.ini). Further arguments go to mvhost (e.g. -p 3301).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset native
cmake --build build/native -j "$(nproc)" --target mvhost
exec build/native/host/mvhost -c examples/mvhost.ini "$@"
