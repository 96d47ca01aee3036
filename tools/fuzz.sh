#!/bin/bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for a while, starting from its committed seeds and regression inputs.
#
#   tools/fuzz.sh [-s SECONDS] [-j JOBS] [-b BUILD_DIR] [TARGET...]
#
#   -s SECONDS   run time per target (default 30)
#   -j JOBS      targets run at the same time (default 1)
#   -b BUILD_DIR build folder (default build-fuzz in the source tree)
#   TARGET       capture_file tcp_tracker dicom_stream dataset pdu tls kernel_filter sanitize (default: all)
#
# Exits non-zero when a target finds a crash, a leak, a hang (an input that runs longer than the
# per-input time-out) or a memory blow-up (-rss_limit_mb / -malloc_limit_mb). The input that did
# it is left in BUILD_DIR/fuzz-artifacts/TARGET/ and named in the output; the inputs the runs
# found interesting accumulate in BUILD_DIR/fuzz-work/TARGET/.
set -u -o pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_PER_TARGET=30
JOBS=1
BUILD="$SRC/build-fuzz"
while getopts "s:j:b:h" opt; do
  case $opt in
    s) SECONDS_PER_TARGET=$OPTARG ;;
    j) JOBS=$OPTARG ;;
    b) BUILD=$OPTARG ;;
    *) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
ALL=(capture_file tcp_tracker dicom_stream dataset pdu tls kernel_filter sanitize)
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=("${ALL[@]}")

# Largest input per target: whole small captures and conversations, single PDUs and data sets.
max_len() {
  case $1 in
    capture_file|dicom_stream|sanitize) echo 65536 ;;
    pdu) echo 8192 ;;
    *) echo 16384 ;;
  esac
}

if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$SRC" -B "$BUILD" -G Ninja -DLT_FUZZ=ON -DLT_SANITIZE=ON -DLT_GUI=OFF \
    >"$BUILD.configure.log" 2>&1 || { cat "$BUILD.configure.log"; exit 2; }
fi
ninja -C "$BUILD" fuzz_all >/dev/null || { ninja -C "$BUILD" fuzz_all; exit 2; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

run_one() {
  local t=$1
  local bin="$BUILD/tests/fuzz/fuzz_$t"
  local work="$BUILD/fuzz-work/$t" art="$BUILD/fuzz-artifacts/$t"
  local log="$BUILD/fuzz-logs/$t.log"
  mkdir -p "$work" "$art" "$(dirname "$log")"
  local dirs=("$work" "$SRC/tests/fuzz/corpus/$t")
  [ -d "$SRC/tests/fuzz/regressions/$t" ] && dirs+=("$SRC/tests/fuzz/regressions/$t")
  local dict=()
  case $t in tcp_tracker|kernel_filter) ;; *) dict=(-dict="$SRC/tests/fuzz/dicom.dict") ;; esac
  "$bin" "${dict[@]}" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -max_len="$(max_len "$t")" -print_final_stats=1 -artifact_prefix="$art/" "${dirs[@]}" >"$log" 2>&1
  local rc=$?
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  if [ $rc -eq 0 ]; then
    echo "$t: ok, ${execs:-?} executions in ${SECONDS_PER_TARGET} s"
  else
    echo "$t: FINDING (exit $rc), log $log"
    grep -E 'ERROR: |SUMMARY: |runtime error|fuzz invariant|Test unit written' "$log" | head -8 | sed 's/^/    /'
  fi
  return $rc
}

failed=0
pids=()
names=()
for t in "${TARGETS[@]}"; do
  if [ ! -x "$BUILD/tests/fuzz/fuzz_$t" ]; then echo "$t: no such target"; failed=1; continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
done
exit $failed
