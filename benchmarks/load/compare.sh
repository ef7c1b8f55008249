#!/usr/bin/env bash
# Comparisons of the update scenario of vantrell-load that need several runs.
# The two sides of a comparison run in turn (A B A B ...), each pair giving
# a ratio of updates per second, so that a shared machine's drift falls on
# both sides alike; the median ratio is the figure to quote.
#
#   compare.sh layouts [USERS ...]            data files all in one folder vs a
#                                              folder each (default users: 4 16)
#   compare.sh builds OLD_BUILD [USERS ...]   this build's host vs OLD_BUILD's, same
#                                              load client and layout (default: 4 16)
#   compare.sh syncs [USERS ...]              fsync/fdatasync calls per update, counted
#                                              by strace over hosts and sessions (default: 1 4 16)
#
# Settings (environment): BUILD (this build, default build/ of the checkout),
# LOAD (the load client, default $BUILD/benchmarks/vantrell-load), RUNS (pairs,
# default 5), DURATION and RAMP (seconds of each run, default 10 and 2),
# LAYOUT for builds and syncs: one-folder (default), folder-each, or one-file
# (one host, every user on its one data file); KEEP_LOG=FILE keeps the whole
# output of every run.
set -euo pipefail

checkout=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$checkout/build}
LOAD=${LOAD:-$BUILD/benchmarks/vantrell-load}
RUNS=${RUNS:-5}
DURATION=${DURATION:-10}
RAMP=${RAMP:-2}
LAYOUT=${LAYOUT:-one-folder}

die() {
  echo "compare.sh: $*" >&2
  exit 2
}

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

[[ -x $LOAD ]] || die "no load client at $LOAD (build first, or set LOAD)"
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a whole number above 0"

# The options that put N users on data files as LAYOUT says.
layout_args() {
  local users=$1 layout=$2
  case $layout in
    one-folder | folder-each) echo "--users $users --layout $layout" ;;
    one-file) echo "--users $users --start-hosts 1" ;;
    *) die "unknown layout $layout (one-folder, folder-each, one-file)" ;;
  esac
}

# The options that make the load client start OLD_BUILD's host on its demo.
build_args() {
  local build=$1
  local host=$build/host/vantrell-host demo=$build/roots/demo loader=$build/examples/demo/demo-load
  for f in "$host" "$loader" "$demo/fct.json"; do
    [[ -e $f ]] || die "$build is not a build tree: no $f"
  done
  echo "--host-binary $host --demo-root $demo --demo-loader $loader"
}

# One run of the update scenario; prints "UPDATES_PER_SECOND ERRORS" and keeps
# the whole output in $log. A figure it cannot find stops the script.
run_once() {
  local out
  out=$("$LOAD" --scenario update --ramp "$RAMP" --duration "$DURATION" "$@") ||
    die "the run failed: $LOAD $*"$'\n'"$out"
  printf '%s\n\n' "$ $LOAD $*"$'\n'"$out" >>"$log"
  awk '/^updates / { gsub(/[()\/s]/, "", $3); rate = $3 }
       /^errors /  { errors = $2 }
       END { if (rate == "" || errors == "") exit 1; print rate, errors }' <<<"$out" ||
    die "no updates or errors line in the output of $LOAD $*"
}

# Runs sides A and B in turn RUNS times; A_ARGS and B_ARGS are word lists.
alternate() {
  local name_a=$1 args_a=$2 name_b=$3 args_b=$4 ratios=() a a_err b b_err r res
  echo "A: $name_a ($args_a)"
  echo "B: $name_b ($args_b)"
  for ((i = 1; i <= RUNS; i++)); do
    # shellcheck disable=SC2086  # the argument lists are words on purpose
    res=$(run_once $args_a)
    read -r a a_err <<<"$res"
    # shellcheck disable=SC2086
    res=$(run_once $args_b)
    read -r b b_err <<<"$res"
    r=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }')
    printf '  pair %d: A %s updates/s (errors %s)  B %s updates/s (errors %s)  A/B %s\n' \
      "$i" "$a" "$a_err" "$b" "$b_err" "$r"
    [[ $r == n/a ]] || ratios+=("$r")
  done
  if ((${#ratios[@]})); then
    printf '%s\n' "${ratios[@]}" | sort -g |
      awk '{ v[NR] = $1 }
           END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                 printf "  A/B median %.3f  min %s  max %s\n", m, v[1], v[NR] }'
  fi
}

# fsync + fdatasync calls in an strace -c summary.
syncs_in() {
  awk '$NF == "fsync" || $NF == "fdatasync" { n += $4 } END { print n + 0 }' "$1"
}

count_syncs() {
  local users=$1 hosts args base run
  command -v strace >/dev/null || die "strace is not installed"
  args=$(layout_args "$users" "$LAYOUT")
  [[ $LAYOUT == one-file ]] && hosts=1 || hosts=$users
  base=$tmp/base-$users
  run=$tmp/run-$users
  # Starting and stopping the hosts (the data loaders included) without a
  # user: the syncs that are not the updates'.
  # shellcheck disable=SC2046
  strace -f --seccomp-bpf -c -e trace=fsync,fdatasync -o "$base" \
    "$LOAD" --scenario update $(layout_args 0 "$LAYOUT") --start-hosts "$hosts" --ramp 0 --duration 0 \
    >/dev/null || die "the run without users failed"
  # shellcheck disable=SC2086
  strace -f --seccomp-bpf -c -e trace=fsync,fdatasync -o "$run" \
    "$LOAD" --scenario update --ramp "$RAMP" --duration "$DURATION" $args >"$run.out" ||
    die "the run failed: $(cat "$run.out")"
  cat "$run.out" >>"$log"
  local updates
  updates=$(awk '/^updates / { print $NF }' "$run.out")
  [[ -n $updates ]] || die "no updates line in the output"
  awk -v users="$users" -v layout="$LAYOUT" -v run="$(syncs_in "$run")" -v base="$(syncs_in "$base")" \
    -v updates="$updates" 'BEGIN {
      printf "  %s users (%s): %d syncs with the load, %d without, %d updates: %.3f syncs per update\n",
        users, layout, run, base, updates, (updates > 0 ? (run - base) / updates : 0) }'
}

tmp=$(mktemp -d /tmp/vantrell-compare-XXXXXX)
log=$tmp/runs.log
trap 'rm -rf "$tmp"' EXIT

command=${1:-}
[[ -n $command ]] || usage
shift
echo "machine: $(uptime)"
case $command in
  layouts)
    (($#)) || set -- 4 16
    for users in "$@"; do
      echo "== $users users, one data file each"
      alternate one-folder "$(layout_args "$users" one-folder)" folder-each "$(layout_args "$users" folder-each)"
    done
    ;;
  builds)
    [[ -n ${1:-} ]] || usage
    old=$(cd "$1" && pwd) || die "no folder $1"
    shift
    new_args=$(build_args "$BUILD")
    old_args=$(build_args "$old")
    (($#)) || set -- 4 16
    for users in "$@"; do
      echo "== $users users, layout $LAYOUT"
      args=$(layout_args "$users" "$LAYOUT")
      alternate "$BUILD" "$args $new_args" "$old" "$args $old_args"
    done
    ;;
  syncs)
    (($#)) || set -- 1 4 16
    for users in "$@"; do
      count_syncs "$users"
    done
    ;;
  *) usage ;;
esac
echo "machine: $(uptime)"
if [[ -n ${KEEP_LOG:-} ]]; then cp "$log" "$KEEP_LOG" && echo "outputs of every run: $KEEP_LOG"; fi
