#!/usr/bin/env bash
# scripts/with-peers as ctest and a person use it: INT (Ctrl-C) ends the test it runs, which started with INT
# ignored, and its peers; a wrapper killed outright takes its test with it, and `ci-peers reap` then stops
# the peers it left.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d /tmp/tavelo-with-peers-test.XXXXXX)
# Job control: each wrapper starts as ctest starts it, with INT not ignored, in a group of its own.
set -m
wrapper=""
cleanup() {
  [[ -z $wrapper ]] || kill -KILL "$wrapper" 2>/dev/null || true
  [[ ! -s $work/test ]] || kill -KILL "$(head -n 1 "$work/test")" 2>/dev/null || true
  "$root/scripts/ci-peers" reap || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
alive() { kill -0 "$1" 2>/dev/null && [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) != Z ]]; }

# Guards against a hang, not speed checks: what is waited for happens at once when all is well.
kGuardSteps=1200 # of 0.05 s
wait_until() {
  local what=$1 i
  shift
  for ((i = 0; i < kGuardSteps; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  fail "$what"
}
gone() { ! alive "$1"; }
written() { [[ -s $1 ]]; }

# Starts a wrapper whose test writes its pid and its peers' folder, then waits with INT ignored.
start_wrapper() {
  rm -f "$work/test"
  "$root/scripts/with-peers" bash -c 'trap "" INT; echo $$ >"$1.tmp"; echo "$TAVELO_WITH_PEERS" >>"$1.tmp"
    mv "$1.tmp" "$1"; exec sleep 600' with-peers-test "$work/test" >"$work/wrapper.log" 2>&1 &
  wrapper=$!
  wait_until "the test did not start on its peers: $(cat "$work/wrapper.log")" written "$work/test"
  test_pid=$(sed -n 1p "$work/test")
  peers=$(sed -n 2p "$work/test")
  pulse=$(cat "$peers/peers.state/pulseaudio.pid")
  alive "$test_pid" || fail "the test is not running"
  alive "$pulse" || fail "its sound server is not running"
}

# Ctrl-C: INT reaches the wrapper, which ends the test and stops its peers.
start_wrapper
kill -INT "$wrapper"
wait_until "the test ran on after INT" gone "$test_pid"
rc=0
wait "$wrapper" || rc=$?
wrapper=""
((rc == 130)) || fail "the wrapper ended with $rc after INT"
gone "$pulse" || fail "the sound server ran on after INT"
[[ ! -e $peers ]] || fail "the peers' folder is left after INT"

# Killed outright: the test ends with its wrapper, and a reap stops the peers left behind.
start_wrapper
kill -KILL "$wrapper"
{ wait "$wrapper"; } 2>/dev/null || true
wrapper=""
wait_until "the test ran on after its wrapper was killed" gone "$test_pid"
alive "$pulse" || fail "the sound server ended before the reap"
"$root/scripts/ci-peers" reap
# Another test's peers starting beside this one reap too, and may have taken the set first: then this reap
# finds nothing to do and returns while theirs is still stopping it.
wait_until "the sound server ran on after the reap" gone "$pulse"
wait_until "the peers' folder is left after the reap" test ! -e "$peers"
echo "with-peers ok"
