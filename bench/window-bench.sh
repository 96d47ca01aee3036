#!/usr/bin/env bash
# The desktop window over a capture file against the command line on the same file.
#
#   bash bench/window-bench.sh [--build DIR] [--runs N] [NAME...]   (default: day, 3 runs, build-bench-window)
#
# NAME is a capture of bench/out (bench/make-captures.sh day makes the 1,000,000-message one).
# Per run, in turns: `linnavo-trace-cli FILE >/dev/null` timed by bench/timeit.cpp, then
# bench_window on the offscreen platform (see bench/window/WindowBench.cpp for what it times).
# Prints the medians; the window's logs stay in bench/out/window-NAME-RUN.log.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build-bench-window
runs=3
names=()
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) names+=("$1"); shift ;;
    esac
done
[ ${#names[@]} -gt 0 ] || names=(day)
cli=$build/src/cli/linnavo-trace-cli
window=$build/bench/bench_window
for f in "$cli" "$window"; do
    [ -x "$f" ] || { echo "window-bench: $f is missing (see bench/README.md)" >&2; exit 1; }
done
tmp=$(mktemp -d /tmp/lt-window-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
c++ -O2 -o "$tmp/timeit" "$here/timeit.cpp"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
field() { sed -n "s/^$2: \{0,1\}\([0-9.]*\).*/\1/p" "$1"; }          # the first number after "KEY:"
second() { sed -n "s/^$2: .*, largest \([0-9.]*\).*/\1/p" "$1"; }    # the "largest" figure

for name in "${names[@]}"; do
    file=$here/out/$name.pcap
    [ -f "$file" ] || { echo "window-bench: $file is missing (bench/make-captures.sh $name)" >&2; exit 1; }
    rows=$("$cli" "$file" 2>/dev/null | tail -n +2 | wc -l)
    : >"$tmp/cli"; : >"$tmp/first"; : >"$tmp/all"; : >"$tmp/rss"; : >"$tmp/peak"
    : >"$tmp/search"; : >"$tmp/searchmax"; : >"$tmp/select"; : >"$tmp/selectmax"
    for run in $(seq 1 "$runs"); do
        "$tmp/timeit" "$tmp/t" sh -c "exec \"$cli\" \"$file\" >/dev/null 2>&1"
        cut -d' ' -f1 "$tmp/t" >>"$tmp/cli"
        log=$here/out/window-$name-$run.log
        QT_QPA_PLATFORM=offscreen "$window" "$file" >"$log" 2>&1
        shown=$(field "$log" rows)
        [ "$shown" = "$rows" ] || echo "window-bench: $name run $run: the window listed $shown rows, the command line $rows" >&2
        field "$log" "first rows shown" >>"$tmp/first"
        field "$log" "all rows shown" >>"$tmp/all"
        field "$log" resident >>"$tmp/rss"
        sed -n 's/^resident at the end: .*(peak \([0-9.]*\).*/\1/p' "$log" >>"$tmp/peak"
        sed -n 's/^search per keystroke: median \([0-9.]*\).*/\1/p' "$log" >>"$tmp/search"
        second "$log" "search per keystroke" >>"$tmp/searchmax"
        sed -n 's/^details of a selected row: median \([0-9.]*\).*/\1/p' "$log" >>"$tmp/select"
        second "$log" "details of a selected row" >>"$tmp/selectmax"
    done
    c=$(median <"$tmp/cli"); a=$(median <"$tmp/all")
    echo "$name: $rows rows, medians of $runs runs (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    echo "  command line            $c s"
    echo "  window: first rows      $(median <"$tmp/first") s"
    echo "  window: all rows        $a s ($(awk -v a="$a" -v c="$c" 'BEGIN { printf "%.2f", a / c }')x the command line)"
    echo "  window: resident        $(median <"$tmp/rss") MiB after the file, peak $(median <"$tmp/peak") MiB"
    echo "  search per keystroke    median $(median <"$tmp/search") ms, largest $(sort -g "$tmp/searchmax" | tail -1) ms"
    echo "  details of a row        median $(median <"$tmp/select") ms, largest $(sort -g "$tmp/selectmax" | tail -1) ms"
done
