#!/usr/bin/env bash
# Frames the kernel drops under the live capture and under tcpdump (its defaults), side by side,
# and how soon a row follows its last frame. Runs inside a network namespace of its own (root).
#
#   bench/live-drops.sh [--cli PATH] [--only stall|syn|tiny|latency]
#
#   stall    a flow of about 45,000 1-byte segments a second for 3 s; each reader is stopped
#            twice for 20 ms while it runs (SIGSTOP, SIGCONT)
#   syn      a flood of 200,000 SYNs to a closed port (each answered by a reset)
#   tiny     300,000 1-byte segments of one flow, sent as fast as a raw socket can (each is
#            answered with a reset)
#   latency  20 C-ECHO associations; how long after its last frame each row reaches the output
#
# Prints one line per scenario and reader: frames captured and dropped by the kernel.
# Exit status 0 when the live capture dropped nothing, 3 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/live-lib.sh"
repo=$(dirname "$here")
cli=$repo/build/src/cli/linnavo-trace-cli
only=
while [ $# -gt 0 ]; do
    case $1 in
        --cli) cli=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        -h|--help) bench_help 16 ;;
        *) bench_unknown "$1" ;;
    esac
done
cli=$(realpath "$cli")

netns_enter DROPS "$0" --cli "$cli" ${only:+--only "$only"}

flow=$here/live-flow.py
netns_setup live-drops
sysctl -qw net.ipv4.tcp_autocorking=0  # this namespace only: one write, one segment
port=11112
status=0

# start_reader ours|tcpdump PORT: the reader's pid in $reader; waits until it captures.
start_reader() {
    if [ "$1" = ours ]; then
        "$cli" --live --ports "$2" >/dev/null 2>"$work/ours.err" &
        reader=$!
        wait_capturing "$work/ours.err"
    else
        tcpdump -i lo -w - "tcp port $2" >/dev/null 2>"$work/tcpdump.err" &
        reader=$!
        for _ in $(seq 100); do grep -q 'listening on' "$work/tcpdump.err" && break; sleep 0.05; done
    fi
    pids+=("$reader")
}

# stop_reader NAME SCENARIO: ends the reader and prints its counts.
stop_reader() {
    sleep 0.5
    kill -INT "$reader"
    wait "$reader" || true
    local captured dropped
    if [ "$1" = ours ]; then
        captured=$(sed -n 's/^\([0-9]*\) packets captured, .*/\1/p' "$work/ours.err" | tail -1)
        dropped=$(sed -n 's/.* packets captured, \([0-9]*\) dropped by the kernel\.$/\1/p' "$work/ours.err" | tail -1)
        [ "${dropped:-1}" = 0 ] || status=3
    else
        captured=$(sed -n 's/^\([0-9]*\) packets captured$/\1/p' "$work/tcpdump.err")
        dropped=$(sed -n 's/^\([0-9]*\) packets dropped by kernel$/\1/p' "$work/tcpdump.err")
    fi
    printf '  %-8s %-8s %9s captured %7s dropped by the kernel\n' "$2" "$1" "${captured:-?}" "${dropped:-?}"
}

stall() {
    local pid=$1
    sleep 1
    kill -STOP "$pid"; sleep 0.02; kill -CONT "$pid"
    sleep 0.5
    kill -STOP "$pid"; sleep 0.02; kill -CONT "$pid"
}

want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

if want stall; then
    /usr/bin/python3 "$flow" sink "$port" &
    sink=$!
    pids+=("$sink")
    sleep 0.3
fi

echo "live capture: $cli; tcpdump: $(tcpdump --version 2>&1 | head -1), its defaults, -w - to /dev/null"
for scenario in stall syn tiny; do
    want "$scenario" || continue
    for name in ours tcpdump; do
        case $scenario in
            syn|tiny) start_reader "$name" "$((port + 1))" ;;
            *) start_reader "$name" "$port" ;;
        esac
        case $scenario in
            stall)
                stall "$reader" &
                staller=$!
                /usr/bin/python3 "$flow" flow "$port" 135000 45000 >"$work/flow.out"
                wait "$staller"
                ;;
            syn) /usr/bin/python3 "$flow" syn "$((port + 1))" 200000 >"$work/flow.out" ;;
            tiny) /usr/bin/python3 "$flow" segments "$((port + 1))" 300000 >"$work/flow.out" ;;
        esac
        stop_reader "$name" "$scenario"
        sed 's/^/             /' "$work/flow.out"
    done
done

if want latency; then
    storescp "$((port + 2))" >"$work/scp.log" 2>&1 &
    pids+=($!)
    sleep 0.3
    mkfifo "$work/rows"
    /usr/bin/python3 "$flow" latency <"$work/rows" >"$work/latency.out" &
    stamper=$!
    "$cli" --live --ports "$((port + 2))" >"$work/rows" 2>"$work/ours.err" &
    reader=$!
    pids+=("$reader")
    wait_capturing "$work/ours.err"
    for _ in $(seq 20); do echoscu 127.0.0.1 "$((port + 2))"; sleep 0.05; done
    sleep 0.3
    kill -INT "$reader"
    wait "$reader" || true
    wait "$stamper" || true
    echo "  latency  ours     $(cat "$work/latency.out")"
fi
exit $status
