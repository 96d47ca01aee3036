#!/usr/bin/env bash
# Builds and runs every test: once in a normal build (build/), once in a build of the core alone
# with libpcap and Qt hidden from CMake (build-core/, LT_CORE_ONLY), once under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
# Then a short run of every libFuzzer target (tools/fuzz.sh, 30 s each, clang build in build-fuzz/).
# LT_NO_CORE=1 skips the core build, LT_NO_SANITIZE=1 the sanitizer build, LT_NO_FUZZ=1 the fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

if [ "${LT_NO_CORE:-0}" != 1 ]; then
  # Configured afresh, as on a machine without libpcap-dev and Qt: no core source may include
  # their headers (ninja's dependency log lists every header each object read).
  cmake --fresh -S . -B build-core -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLT_CORE_ONLY=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
  cmake --build build-core -j"$jobs"
  if ninja -C build-core -t deps | grep -E '/pcap/|/pcap\.h|/qt6/|/Qt[A-Za-z]+/'; then
    echo "run-tests: the core build reads libpcap or Qt headers" >&2
    exit 1
  fi
  ctest --test-dir build-core --output-on-failure -j"$jobs" --timeout 600
fi

if [ "${LT_NO_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLT_SANITIZE=ON -DLT_GUI=OFF
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 1200
fi

if [ "${LT_NO_FUZZ:-0}" != 1 ]; then
  bash tools/fuzz.sh -s "${LT_FUZZ_SECONDS:-30}" -j "$(( jobs < 3 ? 1 : 3 ))"
fi
