#!/usr/bin/env bash
# Builds what the host needs (if not built yet) and serves an example
# configuration root to 3270 emulators on loopback. Stop it with Ctrl-C.
#
#   bash scripts/run-host.sh                      # port 3270
#   VANTRELL_PORT=2323 bash scripts/run-host.sh   # another port (0: any free one)
#   bash scripts/run-host.sh --log-level debug    # extra host options
#
# The host's log (standard error) shows here; its standard output (the
# record dumps of the file commands, COBOL DISPLAY) goes to a file of its
# own, $VANTRELL_HOST_OUT (default: host.out in the build folder).
set -euo pipefail
cd "$(dirname "$0")/.."

# The configuration root to serve: build/roots/$ROOT_NAME, assembled by the
# CMake target $ROOT_TARGET.
ROOT_NAME=demo
ROOT_TARGET=example_demo

BUILD_DIR=${VANTRELL_BUILD_DIR:-build}
ADDRESS=${VANTRELL_ADDRESS:-127.0.0.1}
PORT=${VANTRELL_PORT:-3270}
HOST_OUT=${VANTRELL_HOST_OUT:-$BUILD_DIR/host.out}

# A port the host can listen on, before anything is built or announced.
if ! [[ $PORT =~ ^[0-9]{1,5}$ ]] || ((10#$PORT > 65535)); then
  echo "run-host.sh: VANTRELL_PORT must be a port number from 0 to 65535 (0: any free port), not '$PORT'." >&2
  exit 1
fi
PORT=$((10#$PORT))

# Another program (often a host started before) already listening on the
# port: say so, and how to choose another, before building or announcing
# anything.
check_port() {
  ((PORT != 0)) || return 0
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

# The TCP port process $1 listens on, from the kernel's socket tables; empty
# while it listens on none.
listening_port() {
  local pid=$1 inodes=" " link table sl local remote state rest
  for link in /proc/"$pid"/fd/*; do
    link=$(readlink "$link" 2>/dev/null) || continue
    [[ $link =~ ^socket:\[([0-9]+)\]$ ]] && inodes+="${BASH_REMATCH[1]} "
  done
  for table in /proc/"$pid"/net/tcp /proc/"$pid"/net/tcp6; do
    [ -r "$table" ] || continue
    # sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    while read -r sl local remote state _ _ _ _ _ inode rest; do
      if [ "$state" = 0A ] && [[ $inodes == *" $inode "* ]]; then
        echo $((16#${local##*:}))
        return
      fi
    done < <(tail -n +2 "$table")
  done
}

check_port
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target vantrell-host "$ROOT_TARGET"
# The build may have taken a while: the port again, just before serving.
check_port

ROOT="$BUILD_DIR/roots/$ROOT_NAME"
"$BUILD_DIR/host/vantrell-host" --root "$ROOT" --listen "$ADDRESS:$PORT" "$@" >"$HOST_OUT" &
HOST=$!
# Ctrl-C, a hang-up or a SIGTERM stop the host cleanly (a background job of
# a script does not get the terminal's SIGINT itself).
trap 'kill -TERM "$HOST" 2>/dev/null || true' INT TERM HUP

# The banner once the host listens, with the port it took.
TAKEN=
while [ -z "$TAKEN" ] && kill -0 "$HOST" 2>/dev/null; do
  TAKEN=$(listening_port "$HOST")
  [ -n "$TAKEN" ] || sleep 0.05  # polling for the host's listener
done
if [ -n "$TAKEN" ]; then
  SERVED="$ADDRESS:$TAKEN"
  cat <<MSG
Serving $ROOT on $SERVED. Connect a 3270 emulator (it must speak code
page 037, the host's):
  c3270 -codepage cp037 $SERVED
  or scripted: s3270 -codepage cp037, then the actions Connect($SERVED) and Ascii()
The host's record dumps (its standard output) go to $HOST_OUT.
Stop the host with Ctrl-C.
MSG
fi

# wait returns early when a trapped signal comes: wait again until the host
# has ended, then end with its status (bash keeps an ended child's status
# for a later wait).
while kill -0 "$HOST" 2>/dev/null; do
  wait "$HOST" || true
done
status=0
wait "$HOST" || status=$?
exit "$status"
