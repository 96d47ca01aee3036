#!/usr/bin/env bash
# The main job: builds the command-line front end (build/) and prints the rows of the sample
# capture of an ordinary day's work. Extra arguments go to linnavo-trace-cli before the file,
# e.g. `bash tools/run-sample.sh --errors-only` or `--details`.
# The build's messages go to standard error, so standard output holds only the rows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh >&2

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build --target linnavo-trace-cli -j"$(nproc)" >&2

exec build/src/cli/linnavo-trace-cli "$@" samples/daily-work.pcap
