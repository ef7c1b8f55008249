#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine: every package the build, the tests and
# the demo host use. Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config \
  libgtest-dev libgmock-dev libbenchmark-dev \
  gnucobol3 libcob4-dev libdb5.3-dev db5.3-util \
  libssl-dev openssl \
  libpq-dev postgresql-15 \
  libtomlplusplus-dev nlohmann-json3-dev libfmt-dev libhowardhinnant-date-dev \
  s3270 c3270 \
  zlib1g-dev libc-bin util-linux procps iproute2 ca-certificates tzdata
