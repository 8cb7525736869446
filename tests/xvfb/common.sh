# Shared by the real-window checks.

wait_for() { # condition, seconds
    for _ in $(seq 1 $(($2 * 10))); do eval "$1" && return 0; sleep 0.1; done
    echo "timed out waiting for: $1" >&2
    return 1
}

# A private home for the program in $work, removed (and the program in $work/pid killed) on exit.
private_home() {
    work=$(mktemp -d)
    trap 'kill -KILL "$(cat "$work/pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
    export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
    unset QT_QPA_PLATFORM
}

# A port nobody listens on right now, below the range the kernel hands out (32768 on), so no other test's
# listener on port 0 or outgoing connection can take it meanwhile.
pick_port() {
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 12000))
        listening "$port" || return 0
    done
}

listening() { # port
    grep -qi "^ *[0-9]*: [0-9A-F]*:$(printf %04X "$1") [0-9A-F]*:0000 0A" /proc/net/tcp
}
