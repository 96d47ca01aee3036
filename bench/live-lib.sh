# Sourced by the live benchmarks, which run inside a network namespace of their own (root):
#
#   bench_help LAST                  prints the script's header comment (lines 2 to LAST), exits
#   bench_unknown ARG                the usage error for an argument the script does not take
#   netns_enter NAME SCRIPT ARGS...  outside the namespace, runs SCRIPT ARGS... again inside a
#                                    new one in place of this shell (LT_NAME_INSIDE marks it)
#   netns_setup NAME                 inside: $work (a scratch folder /tmp/lt-NAME.*), $pids (the
#                                    processes started, ended on exit with the folder), lo up
#   wait_capturing FILE [STEP]       until the live capture's "Capturing on" line is in FILE
#                                    (at most 100 looks, STEP seconds apart; default 0.05)

bench_help() {
    sed -n "2,$1p" "$0" | sed 's/^# \{0,1\}//'
    exit 0
}

bench_unknown() {
    echo "$(basename "$0" .sh): unknown argument '$1'" >&2
    exit 2
}

netns_enter() {
    local mark="LT_$1_INSIDE"
    shift
    if [ -z "${!mark:-}" ]; then
        export "$mark=1"
        exec unshare -n "$@"
    fi
}

netns_setup() {
    work=$(mktemp -d "/tmp/lt-$1.XXXXXX")
    pids=()
    trap netns_cleanup EXIT
    ip link set lo up
}

netns_cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

wait_capturing() {
    local _
    for _ in $(seq 100); do grep -q '^Capturing on' "$1" && break; sleep "${2:-0.05}"; done
}
