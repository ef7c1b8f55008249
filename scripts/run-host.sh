#!/usr/bin/env bash
# Builds what the host needs (if not built yet) and serves an example
# configuration root to 3270 emulators on loopback. Stop it with Ctrl-C.
#
#   bash scripts/run-host.sh                      # port 3270
#   VANTRELL_PORT=2323 bash scripts/run-host.sh   # another port
#   bash scripts/run-host.sh --log-level debug    # extra host options
set -euo pipefail
cd "$(dirname "$0")/.."

# The configuration root to serve: build/roots/$ROOT_NAME, assembled by the
# CMake target $ROOT_TARGET.
ROOT_NAME=demo
ROOT_TARGET=example_demo

BUILD_DIR=${VANTRELL_BUILD_DIR:-build}
ADDRESS=${VANTRELL_ADDRESS:-127.0.0.1}
PORT=${VANTRELL_PORT:-3270}

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target vantrell-host "$ROOT_TARGET"

ROOT="$BUILD_DIR/roots/$ROOT_NAME"
cat <<MSG
Serving $ROOT on $ADDRESS:$PORT. Connect a 3270 emulator:
  c3270 $ADDRESS:$PORT
  or scripted: s3270, then the actions Connect($ADDRESS:$PORT) and Ascii()
Stop the host with Ctrl-C.
MSG
exec "$BUILD_DIR/host/vantrell-host" --root "$ROOT" --listen "$ADDRESS:$PORT" "$@"
