#!/usr/bin/env bash
# Memory of a long live capture: 20,000 associations (request, accept, release) to storescp one
# after another, the live capture's resident memory taken every 2,000. Runs inside a network
# namespace of its own (root).
#
#   bench/live-memory.sh [--cli PATH] [--count N]
#
# Prints the capture's own memory (RssAnon) and VmRSS after each 2,000, then the rows written.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/live-lib.sh"
repo=$(dirname "$here")
cli=$repo/build/src/cli/linnavo-trace-cli
count=20000
while [ $# -gt 0 ]; do
    case $1 in
        --cli) cli=$2; shift 2 ;;
        --count) count=$2; shift 2 ;;
        -h|--help) bench_help 8 ;;
        *) bench_unknown "$1" ;;
    esac
done
cli=$(realpath "$cli")

netns_enter MEMORY "$0" --cli "$cli" --count "$count"

netns_setup live-memory
port=11112
storescp "$port" >"$work/scp.log" 2>&1 &
pids+=($!)
"$cli" --live --ports "$port" >"$work/rows.txt" 2>"$work/err.txt" &
reader=$!
pids+=("$reader")
wait_capturing "$work/err.txt"
sleep 0.3

echo "live capture: $cli"
# RssAnon is the program's own memory; VmRSS also counts the kernel's capture ring (64 MiB per
# interface, mapped into the process whole from the start).
field() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$reader/status"; }
show() { printf '  %6d associations: RssAnon %6d KiB, VmRSS %6d KiB\n' "$1" "$(field RssAnon)" "$(field VmRSS)"; }
show 0
mkfifo "$work/to" "$work/from"
/usr/bin/python3 "$here/live-flow.py" assoc "$port" "$count" 2000 <"$work/to" >"$work/from" 2>"$work/client.err" &
client=$!
pids+=("$client")
exec 3>"$work/to" 4<"$work/from"
while read -r done <&4; do
    sleep 0.3  # the capture takes in the last frames
    show "$done"
    echo >&3
done
exec 3>&- 4<&-
wait "$client"
kill -INT "$reader"
wait "$reader" || true
echo "  rows: $(grep -c $'\tA-ASSOCIATE\t' "$work/rows.txt") A-ASSOCIATE, $(grep -c $'\tA-RELEASE\t' "$work/rows.txt") A-RELEASE"
cat "$work/client.err"
tail -n 1 "$work/err.txt"
