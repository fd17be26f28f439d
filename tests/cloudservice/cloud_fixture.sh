#!/bin/bash
# Starts or stops the quvenor-cloud instance on port 8080 that end-to-end tests share.
#   cloud_fixture.sh start <quvenor-cloud> <state folder>
#   cloud_fixture.sh stop <quvenor-cloud> <state folder>
# The state folder is made afresh at each start; its pem/ca.pem is what clients trust.
set -euo pipefail
action=$1 program=$2 state=$3
pidfile=$state.pid console=$state.console

stop() {
    [ -f "$pidfile" ] || return 0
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
}

case $action in
start)
    stop
    rm -rf "$state"
    "$program" -port 8080 -statedir "$state" >"$console" 2>&1 </dev/null &
    echo $! >"$pidfile"
    for _ in $(seq 300); do
        if grep -q '^quvenor-cloud running on https://localhost:8080$' "$console"; then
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
*)
    echo "usage: $0 start|stop <quvenor-cloud> <state folder>" >&2
    exit 2
    ;;
esac
