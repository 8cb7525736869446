#!/usr/bin/env bash
# The real program in a real X window: start capturing unattended in server mode, receive bytes from a
# loopback sender, stop it with SIGTERM, and check the capture file, the log file and the settings.
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
private_home

pick_port
xvfb-run -a bash -c "'$bin' -server -p $port -d '$work/cap' -s smok +l +a & echo \$! > '$work/pid'; wait" \
    >"$work/out" 2>&1 &
runner=$!
wait_for "grep -q -- '-----Vantrel' '$work/cap/smok.log' 2>/dev/null" 30
wait_for "grep -q 'LastSite=smok' '$work/data/Meldrin/Orvane/Orvane.ini' 2>/dev/null" 10

wait_for "listening $port" 15
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'first\0line\r\n' >&3
printf 'second' >&3
exec 3>&-
wait_for "grep -q 'Client disconnects from server socket.' '$work/cap/smok.log'" 10

kill -TERM "$(cat "$work/pid")"
wait "$runner"

captured=$(cat "$work"/cap/smok*.cap | od -An -c | tr -s ' ')
expected=$(printf 'first\0line\r\nsecond' | od -An -c | tr -s ' ')
if [ "$captured" != "$expected" ]; then
    echo "capture differs: got [$captured] expected [$expected]" >&2
    exit 1
fi
grep -q 'Stoping TCP Server' "$work/cap/smok.log"
grep -q '^Server=1' "$work/data/Meldrin/Orvane/Orvane.ini"
echo "real window: captured $(cat "$work"/cap/smok*.cap | wc -c) bytes, closed cleanly on SIGTERM"
