#!/usr/bin/env bash
# Under a window manager that draws frames, the stored window size is the outer size: a start and a close
# must give back exactly the size that was loaded, not the size plus the frame.
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
private_home
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
ini=$work/data/Meldrin/Orvane/Orvane.ini
mkdir -p "$(dirname "$ini")"
printf '[Vantrel_fram]\nTop=50\nLeft=60\nWidth=700\nHeight=400\n[Vantrel]\nLastSite=fram\n' >"$ini"

cat >"$work/session" <<SESSION
set -euo pipefail
source '$here/common.sh'
openbox --sm-disable >/dev/null 2>&1 &
wait_for "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" 20
'$bin' -t -reverse & echo \$! > '$work/pid'
# The window manager has framed the window once the window sits inside its frame.
wait_for "xwininfo -name 'FRAM Vantrel' 2>/dev/null | grep -Eq 'Relative upper-left Y: +[1-9]'" 30
wait_for "grep -q 'LastSite=fram' '$ini'" 10
sleep 1
kill -TERM "\$(cat '$work/pid')"
wait "\$(cat '$work/pid')"
SESSION
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/session"

for kv in Top=50 Left=60 Width=700 Height=400 Timeout=-reverse; do
    if ! grep -qx "$kv" "$ini"; then
        echo "expected $kv after a framed start and close; the file holds:" >&2
        cat "$ini" >&2
        exit 1
    fi
done
echo "framed window: stored outer size kept across a start and a close"
