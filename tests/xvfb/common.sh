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
