#!/usr/bin/env bash
# Sustained loopback C-STORE burst under the live capture: how much the capture takes in and
# whether libpcap reports drops. Runs inside a network namespace of its own (root).
#
#   bench/live-burst.sh [--cli PATH] [--repeat N] [--ethernet] [--record] [--record-images]
#
#   --cli PATH       the program (default build-bench/src/cli/linnavo-trace-cli)
#   --repeat N       storescu sends the four 32 MiB images N times (default 10: 1.25 GiB)
#   --ethernet       loopback with MTU 1500 and no segmentation offload (1448-byte segments)
#   --record         also write the recording (images left out); --record-images keeps them
#
# Prints the bytes sent, the store's wall time and rate, and the capture's own line:
# "N packets captured, M dropped by the kernel." Exit status 0 when M is 0, 3 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/live-lib.sh"
repo=$(dirname "$here")
cli=$repo/build-bench/src/cli/linnavo-trace-cli
repeat=10
ethernet=0
record=()
while [ $# -gt 0 ]; do
    case $1 in
        --cli) cli=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --ethernet) ethernet=1; shift ;;
        --record) record+=(--record); shift ;;
        --record-images) record+=(--record-images); shift ;;
        -h|--help) bench_help 13 ;;
        *) bench_unknown "$1" ;;
    esac
done

netns_enter BURST "$0" --cli "$cli" --repeat "$repeat" $([ $ethernet = 1 ] && echo --ethernet) "${record[@]}"

netns_setup live-burst
if [ $ethernet = 1 ]; then
    ip link set lo mtu 1500
    ethtool -K lo tso off gso off gro off >/dev/null
fi

mkdir -p "$work/img"
/usr/bin/python3 "$here/make-images.py" "$work/img" 4 4096 4096 7
port=11112
storescp --ignore -pdu 131072 "$port" >"$work/scp.log" 2>&1 &
pids+=($!)

args=(--live --ports "$port")
for r in "${record[@]}"; do
    case $r in
        --record) args+=(--record "$work/recording.pcap") ;;
        --record-images) args+=(--record-images) ;;
    esac
done
"$cli" "${args[@]}" >"$work/rows.txt" 2>"$work/err.txt" &
cli_pid=$!
pids+=($cli_pid)
wait_capturing "$work/err.txt" 0.1

bytes=$(( $(stat -c %s "$work"/img/*.dcm | paste -sd+) ))
bytes=$(( bytes * repeat ))
t0=$(date +%s.%N)
storescu -pdu 131072 --repeat "$repeat" 127.0.0.1 "$port" "$work"/img/*.dcm
t1=$(date +%s.%N)
sleep 0.5
kill -INT "$cli_pid"
wait "$cli_pid" || true

seconds=$(echo "$t1 - $t0" | bc -l)
printf 'sent %d bytes (%.2f GiB) in %.2f s: %.0f MB/s; %s\n' "$bytes" "$(echo "$bytes / 1073741824" | bc -l)" \
    "$seconds" "$(echo "$bytes / $seconds / 1000000" | bc -l)" "$([ $ethernet = 1 ] && echo 'MTU 1500, no offload' || echo 'loopback offload on')"
stores=$(grep -c 'C-STORE-RSP' "$work/rows.txt" || true)
echo "rows: $stores C-STORE-RSP of $(( 4 * repeat ))"
[ -f "$work/recording.pcap" ] && echo "recording: $(stat -c %s "$work/recording.pcap") bytes"
tail -n 1 "$work/err.txt"
grep -q ', 0 dropped by the kernel\.$' "$work/err.txt" || exit 3
