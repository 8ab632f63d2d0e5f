#!/usr/bin/env bash
# Checks that the peers from scripts/ci-peers answer: PulseAudio with our
# devices, the Secret Service and the notification daemon.
set -euo pipefail

if [[ -z ${TAVELO_PEERS_ENV:-} ]]; then
  echo "TAVELO_PEERS_ENV is not set; start the peers with scripts/ci-peers" >&2
  [[ ${CI:-} != true ]] || exit 1 # on CI a missing peer fails, as in the other tests
  exit 77
fi
# shellcheck disable=SC1090
source "$TAVELO_PEERS_ENV"

fail() { echo "FAIL: $*" >&2; exit 1; }

sinks=$(pactl list short sinks)
for sink in speakers micsink; do
  awk '{print $2}' <<<"$sinks" | grep -qxF "$sink" || fail "no sink '$sink' in: $sinks"
done
pactl list short sources | awk '{print $2}' | grep -qxF mic || fail "no source 'mic'"
info=$(pactl info)
grep -qx 'Default Sink: speakers' <<<"$info" || fail "default sink is not speakers"
grep -qx 'Default Source: mic' <<<"$info" || fail "default source is not mic"

secret="peers-test-$$-$RANDOM"
attrs=(service com.tavelo.peers-test account "run-$$")
printf '%s' "$secret" | secret-tool store --label="peers test" "${attrs[@]}"
got=$(secret-tool lookup "${attrs[@]}")
secret-tool clear "${attrs[@]}"
[[ $got == "$secret" ]] || fail "secret-tool lookup returned '$got'"

owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications)
[[ $owner == "(true,)" ]] || fail "nobody owns org.freedesktop.Notifications"
server=$(gdbus call --session --dest org.freedesktop.Notifications \
  --object-path /org/freedesktop/Notifications \
  --method org.freedesktop.Notifications.GetServerInformation)
echo "notifications: $server"

echo "peers ok"
