#!/bin/bash
# Starts or stops the quvenor-cloud instance that end-to-end tests share, on a free port, or runs a
# command against it.
#   cloud_fixture.sh start <quvenor-cloud> <state folder>
#   cloud_fixture.sh stop <quvenor-cloud> <state folder>
#   cloud_fixture.sh with-port <state folder> COMMAND [ARGUMENTS...]
# The state folder is made afresh at each start; its pem/ca.pem is what clients trust, and the
# file <state folder>.port holds the port. with-port runs COMMAND with QUVENOR_CLOUD_PORT set to it.
set -euo pipefail
action=$1
case $action in
start|stop) program=$2 state=$3 ;;
with-port) state=$2 ;;
*)
    echo "usage: $0 start|stop <quvenor-cloud> <state folder> | with-port <state folder> COMMAND..." >&2
    exit 2
    ;;
esac
pidfile=$state.pid console=$state.console portfile=$state.port

# Unmounts what a service that did not end as it should left mounted under the state folder (its
# users' file systems), deepest first; their loop devices go with them.
unmount_left() {
    local root
    root=$(realpath -m "$state")
    awk -v root="$root/" 'index($5, root) == 1 {print $5}' /proc/self/mountinfo | sort -r |
        while read -r point; do umount --lazy "$point" || true; done
}

stop() {
    rm -f "$portfile"
    if [ -f "$pidfile" ]; then
        local pid
        pid=$(cat "$pidfile")
        if kill -TERM "$pid" 2>/dev/null; then
            for _ in $(seq 150); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -KILL "$pid" 2>/dev/null || true
        fi
        rm -f "$pidfile"
    fi
    unmount_left
}

case $action in
start)
    stop
    rm -rf "$state"
    "$program" -port 0 -statedir "$state" >"$console" 2>&1 </dev/null &
    echo $! >"$pidfile"
    for _ in $(seq 300); do
        port=$(sed -n 's|^quvenor-cloud running on https://localhost:\([0-9][0-9]*\)$|\1|p' "$console")
        if [ -n "$port" ]; then
            echo "$port" >"$portfile"
            exit 0
        fi
        if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    cat "$console" >&2
    stop
    exit 1
    ;;
stop)
    stop
    ;;
with-port)
    shift 2
    QUVENOR_CLOUD_PORT=$(cat "$portfile")
    export QUVENOR_CLOUD_PORT
    exec "$@"
    ;;
esac
