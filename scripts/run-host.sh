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

# Another program (often a host started before) already listening on the
# port: say so, and how to choose another, before building or announcing
# anything.
check_port() {
  local host=${ADDRESS#[}
  host=${host%]}
  if timeout 3 bash -c "exec 3<>'/dev/tcp/$host/$PORT'" 2>/dev/null; then
    cat >&2 <<MSG
run-host.sh: $ADDRESS:$PORT is in use: another program listens there.
Choose another port with VANTRELL_PORT, for example:
  VANTRELL_PORT=2323 bash scripts/run-host.sh
MSG
    exit 1
  fi
}

check_port
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target vantrell-host "$ROOT_TARGET"
# The build may have taken a while: the port again, just before serving.
check_port

ROOT="$BUILD_DIR/roots/$ROOT_NAME"
cat <<MSG
Serving $ROOT on $ADDRESS:$PORT. Connect a 3270 emulator (it must speak code
page 037, the host's):
  c3270 -codepage cp037 $ADDRESS:$PORT
  or scripted: s3270 -codepage cp037, then the actions Connect($ADDRESS:$PORT) and Ascii()
Stop the host with Ctrl-C.
MSG
exec "$BUILD_DIR/host/vantrell-host" --root "$ROOT" --listen "$ADDRESS:$PORT" "$@"
