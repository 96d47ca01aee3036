#!/usr/bin/env bash
# Profiles linnavo-trace-cli on one benchmark capture with perf's cpu-clock software event
# (hardware counters are often not available in virtual machines).
#
#   bench/profile.sh [CAPTURE]      (default big; bench/out/CAPTURE.pcap)
#
# Builds a Release copy with frame pointers in build-bench-prof, records call graphs and prints
# the functions by time spent in them (self) and below them (children), and per thread.
# The recording stays in bench/out/perf-CAPTURE.data for `perf report -i`.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
name=${1:-big}
file=$here/out/$name.pcap
[ -f "$file" ] || { echo "profile: $file is missing (bash bench/make-captures.sh $name)" >&2; exit 1; }
build=$repo/build-bench-prof

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLT_GUI=OFF -DLT_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" >/dev/null
ninja -C "$build" linnavo-trace-cli >/dev/null

data=$here/out/perf-$name.data
perf record -q -e cpu-clock -F 5000 --call-graph fp -o "$data" "$build/src/cli/linnavo-trace-cli" "$file" >/dev/null
echo "== samples per thread (the first is the main thread, which prints the rows)"
perf script -i "$data" -F tid 2>/dev/null | sort | uniq -c
echo "== self"
perf report -i "$data" --no-children -g none --sort dso,symbol --stdio 2>/dev/null | grep '%' | head -30 | cut -c1-110
echo "== children"
perf report -i "$data" --children -g none --sort symbol --stdio 2>/dev/null | grep '%' | grep -v ' 0x0\| 0000000' | head -40 | cut -c1-110
