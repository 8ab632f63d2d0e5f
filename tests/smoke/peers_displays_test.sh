#!/usr/bin/env bash
# Sets of test peers started at the same moment each get a display of their own: one set's tests never run
# on another set's X server, which goes when that set stops.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d /tmp/tavelo-peers-displays-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
kSets=16
kGuardSteps=1200 # of 0.05 s: a guard against a hang, not a speed check

fail() { echo "FAIL: $*" >&2; exit 1; }

# Each test says which display it has, and holds its set until every set has said it, so all of them are
# up at once.
for ((i = 0; i < kSets; i++)); do
  "$root/scripts/with-peers" bash -c '
    echo "$DISPLAY" >"$1/$2.tmp" && mv "$1/$2.tmp" "$1/$2.display"
    for ((step = 0; step < $4; step++)); do
      (($(ls "$1" | grep -c "\.display$") >= $3)) && exit 0
      sleep 0.05
    done
    exit 1' displays-test "$work" "$i" "$kSets" "$kGuardSteps" >"$work/$i.log" 2>&1 &
done
failed=0
for job in $(jobs -p); do wait "$job" || failed=$((failed + 1)); done
((failed == 0)) || fail "$failed of $kSets sets did not come up together: $(cat "$work"/*.log)"
shared=$(cat "$work"/*.display | sort | uniq -d)
[[ -z $shared ]] || fail "displays taken by more than one set: $shared"
echo "$kSets sets on $(cat "$work"/*.display | sort -u | wc -l) displays"
