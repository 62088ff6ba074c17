#!/usr/bin/env bash
# Installs what is missing, builds Tessaloom and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh

build=${TESSALOOM_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target tessaloom

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Tessaloom on a virtual one (xvfb-run)." >&2
    exec xvfb-run -a "$build/src/app/tessaloom" "$@"
fi
exec "$build/src/app/tessaloom" "$@"
