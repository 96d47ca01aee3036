#!/usr/bin/env bash
# Times linnavo-trace-cli against `tcpdump -r FILE -w -` on the same capture, both pinned to
# one CPU and taking turns, and prints the fastest and the median run of each and their ratio.
#
#   bench/vs-tcpdump.sh [--cpu N] [--reps N] [--cli PATH] [--out DIR] [CAPTURE...]
#
#   CAPTURE      many, echo (default), big, ethernet, docs: DIR/CAPTURE.pcap
#   --cpu N      the CPU both run on (default: the one idlest over one second)
#   --reps N     timed runs of each after one warm-up run (default 11)
#   --cli PATH   the program to time (default build-bench/src/cli/linnavo-trace-cli)
#   --out DIR    where the captures are (default bench/out)
#
# The target for many and echo: ours at most 2x tcpdump's wall time, judged on the fastest
# runs (the machine is shared: the fastest run is the one least disturbed). Exit status 0 when
# met, 3 when missed, 1 on a failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
out=$here/out
cli=$repo/build-bench/src/cli/linnavo-trace-cli
reps=11
cpu=
names=()
while [ $# -gt 0 ]; do
    case $1 in
        --cpu) cpu=$2; shift 2 ;;
        --reps) reps=$2; shift 2 ;;
        --cli) cli=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        big|ethernet|many|echo|docs) names+=("$1"); shift ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "vs-tcpdump: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
[ ${#names[@]} -gt 0 ] || names=(many echo)
[ -x "$cli" ] || { echo "vs-tcpdump: $cli is not built" >&2; exit 1; }

tmp=$(mktemp -d /tmp/lt-vs.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
timeit=$tmp/timeit
c++ -O2 -o "$timeit" "$here/timeit.cpp" || { echo "vs-tcpdump: cannot build bench/timeit.cpp" >&2; exit 1; }

if [ -z "$cpu" ]; then
    # The CPU with the most idle time over one second (columns of /proc/stat: idle is the 5th).
    a=$(grep '^cpu[0-9]' /proc/stat); sleep 1; b=$(grep '^cpu[0-9]' /proc/stat)
    cpu=$(paste <(echo "$a") <(echo "$b") | awk '{ n = NF / 2; print $(n + 5) - $5, substr($1, 4) }' |
          sort -rn | head -1 | cut -d' ' -f2)
fi

status=0
# one LABEL FILE: a timed run on the CPU, "wall cpu rss" appended to $tmp/LABEL
one() {
    local label=$1 file=$2
    case $label in
        # tcpdump writes to standard output: run as root it would hand a named output file to
        # its own user.
        tcpdump) taskset -c "$cpu" "$timeit" "$tmp/t" tcpdump -r "$file" -w - >/dev/null 2>/dev/null ;;
        ours) taskset -c "$cpu" "$timeit" "$tmp/t" "$cli" "$file" >/dev/null 2>/dev/null ;;
    esac || { echo "vs-tcpdump: $label failed on $file" >&2; status=1; return 0; }
    cat "$tmp/t" >>"$tmp/$label"
}
pick() {  # min|median FILE
    cut -d' ' -f1 "$2" | sort -g | awk -v how="$1" '{ v[NR] = $1 } END { print how == "min" ? v[1] : v[int((NR + 1) / 2)] }'
}

echo "linnavo-trace against tcpdump, $(date -u '+%Y-%m-%d %H:%M UTC'), CPU $cpu, $reps runs each after a warm-up"
echo "  program: $cli (repository at $(git -C "$repo" log -1 --format='%h' 2>/dev/null || echo 'no git'))"
echo "  load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${names[@]}"; do
    file=$out/$name.pcap
    [ -f "$file" ] || { echo "vs-tcpdump: $file is missing (bash bench/make-captures.sh $name)" >&2; status=1; continue; }
    rm -f "$tmp/tcpdump" "$tmp/ours"
    one tcpdump "$file"; one ours "$file"; rm -f "$tmp/tcpdump" "$tmp/ours"   # warm-up
    for _ in $(seq 1 "$reps"); do one tcpdump "$file"; one ours "$file"; done
    [ -s "$tmp/tcpdump" ] && [ -s "$tmp/ours" ] || continue
    tmin=$(pick min "$tmp/tcpdump"); tmed=$(pick median "$tmp/tcpdump")
    omin=$(pick min "$tmp/ours"); omed=$(pick median "$tmp/ours")
    rmin=$(awk -v a="$omin" -v b="$tmin" 'BEGIN { printf "%.2f", a / b }')
    rmed=$(awk -v a="$omed" -v b="$tmed" 'BEGIN { printf "%.2f", a / b }')
    printf '%-9s tcpdump %.4f s (median %.4f)  ours %.4f s (median %.4f)  ours / tcpdump %sx (median %sx)' \
        "$name:" "$tmin" "$tmed" "$omin" "$omed" "$rmin" "$rmed"
    case $name in
        many|echo)
            if awk -v r="$rmin" 'BEGIN { exit !(r <= 2) }'; then echo "  target at most 2x: met"
            else echo "  target at most 2x: MISSED"; [ $status -ne 0 ] || status=3; fi ;;
        *) echo ;;
    esac
done
exit $status
