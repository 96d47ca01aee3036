#!/usr/bin/env bash
# Screenshots of the window under Xvfb: a capture opened and one row selected, at 100% and at
# 200% scaling. Usage: tools/screenshot-window.sh OUT.png [CAPTURE [ROW]]
# Writes OUT.png (100%) and OUT-200.png (QT_SCALE_FACTOR=2). ROW counts from 1 (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:?usage: tools/screenshot-window.sh OUT.png [CAPTURE [ROW]]}
capture=${2:-tests/fixtures/store-three-images.pcap}
row=${3:-3}
build=${LT_BUILD_DIR:-build-window}

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot-window: $tool is missing (bash tools/setup.sh)" >&2; exit 1; }
done
if [ ! -x "$build/src/ui/window/linnavo-trace" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target linnavo-trace >/dev/null
fi
program=$(realpath "$build/src/ui/window/linnavo-trace")
capture=$(realpath "$capture")

# A display of its own, and settings, data and runtime folders of its own.
work=$(mktemp -d /tmp/lt-screenshot.XXXXXX)
display=:$((90 + RANDOM % 400))
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

shoot() {  # scale, output file
  local scale=$1 file=$2 width=$((1600 * $1)) height=$((900 * $1))
  Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 50); do xdotool getdisplaygeometry --display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

  mkdir -p "$work/run" && chmod 700 "$work/run"
  DISPLAY=$display QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale XDG_CONFIG_HOME=$work/config \
    XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run "$program" "$capture" >/dev/null 2>&1 &
  local app=$!
  pids+=("$app")
  local win=""
  for _ in $(seq 100); do
    win=$(DISPLAY=$display xdotool search --name "Velmarkenso Linnavo Trace" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "screenshot-window: the window did not appear" >&2; exit 1; }
  sleep 1.5
  # The list starts below the 41-pixel top bar and a header of about 25; rows are about 22 high.
  local x=$((300 * scale)) y=$(((41 + 25 + 22 * (row - 1) + 10) * scale))
  DISPLAY=$display xdotool mousemove --window "$win" "$x" "$y" click 1
  DISPLAY=$display xdotool mousemove 5 $((height - 5))
  sleep 0.8
  DISPLAY=$display import -window "$win" "$file"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  pids=()
}

shoot 1 "$out"
shoot 2 "${out%.png}-200.png"
echo "$out ${out%.png}-200.png"
