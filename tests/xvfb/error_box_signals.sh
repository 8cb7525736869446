#!/usr/bin/env bash
# The real program with its error box open: capture, SIGUSR1 and SIGTERM go on while the box shows, and the
# exit code says that the final save of the settings failed.
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
private_home
# The error box makes Qt talk to D-Bus, whose library leaks on its own.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

pick_port
# A folder where the settings file should be: every save fails, even for root.
mkdir -p "$work/data/Meldrin/Orvane/Orvane.ini/x"
xvfb-run -a bash -c "'$bin' -server -p $port -d '$work/cap' -s ebox +a >'$work/out' 2>'$work/err' & echo \$! > '$work/pid';
    wait \$!; echo \$? > '$work/rc'" &
runner=$!
wait_for "grep -q 'vantrel: ' '$work/err' 2>/dev/null" 30
pid=$(cat "$work/pid")

wait_for "listening $port" 15
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'while\0the box shows' >&3
exec 3>&-
# The panel is first refreshed a second after start; ask until it has been.
wait_for "kill -USR1 $pid; sleep 0.4; grep -q 'Socket TCP Server ACTIVE' '$work/out'" 10
kill -TERM "$pid"
wait_for "test -s '$work/rc'" 15
wait "$runner" || true

rc=$(cat "$work/rc")
[ "$rc" != 0 ] || { echo "exit code 0 although the settings could not be saved" >&2; exit 1; }
grep -q 'vantrel: the settings could not be saved' "$work/err"
captured=$(cat "$work"/cap/ebox*.cap | od -An -c | tr -s ' ')
expected=$(printf 'while\0the box shows' | od -An -c | tr -s ' ')
[ "$captured" = "$expected" ] || { echo "capture differs: [$captured] vs [$expected]" >&2; exit 1; }
echo "error box: captured, status printed, closed on SIGTERM with exit code $rc"
