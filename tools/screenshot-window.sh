#!/usr/bin/env bash
# Screenshots of the window under Xvfb, with a capture opened and one row selected, at the common
# screen sizes and scales: 1024x768, 1280x800 and 1600x900 at 100%, 1366x768 at 125% and
# 3200x2000 at 200% (QT_SCALE_FACTOR). Usage: tools/screenshot-window.sh OUTDIR [CAPTURE [ROW [KEYS]]]
# Writes OUTDIR/window-WIDTHxHEIGHT-SCALE.png. ROW counts from 1 (default 3). KEYS, xdotool key
# names, are pressed after the row is selected (alt+f shows the Flow tab); a word drag:X,Y,X2,Y2
# drags the mouse instead (the splitter, say).
set -euo pipefail
cd "$(dirname "$0")/.."

outdir=${1:?usage: tools/screenshot-window.sh OUTDIR [CAPTURE [ROW]]}
capture=${2:-tests/fixtures/store-three-images.pcap}
row=${3:-3}
keys=${4:-}
build=${LT_BUILD_DIR:-build}

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot-window: $tool is missing (bash tools/setup.sh)" >&2; exit 1; }
done
if [ ! -x "$build/src/ui/window/linnavo-trace" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target linnavo-trace >/dev/null
fi
program=$(realpath "$build/src/ui/window/linnavo-trace")
capture=$(realpath "$capture")
mkdir -p "$outdir"

# A display of its own, and settings, data and runtime folders of its own for every shot, so no
# remembered window size carries over.
work=$(mktemp -d /tmp/lt-screenshot.XXXXXX)
display=:$((90 + RANDOM % 400))
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

shoot() {  # width, height, scale (as QT_SCALE_FACTOR), output file
  local width=$1 height=$2 scale=$3 file=$4
  Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 50); do xdotool getdisplaygeometry --display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

  rm -rf "$work/home" && mkdir -p "$work/home/run" && chmod 700 "$work/home/run"
  DISPLAY=$display QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale XDG_CONFIG_HOME=$work/home/config \
    XDG_DATA_HOME=$work/home/data XDG_RUNTIME_DIR=$work/home/run "$program" "$capture" >/dev/null 2>&1 &
  local app=$!
  pids+=("$app")
  local win=""
  for _ in $(seq 100); do
    win=$(DISPLAY=$display xdotool search --name "Velmarkenso Linnavo Trace" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "screenshot-window: the window did not appear" >&2; exit 1; }
  # Without a window manager nothing maximizes the window: fill the screen as a maximized one would.
  DISPLAY=$display xdotool windowmove --sync "$win" 0 0 windowsize --sync "$win" "$width" "$height" 2>/dev/null || true
  sleep 1.5
  # The list has the focus: Down selects the first row, then each next one.
  DISPLAY=$display xdotool windowfocus --sync "$win" 2>/dev/null || true
  for _ in $(seq "$row"); do DISPLAY=$display xdotool key --window "$win" Down; sleep 0.05; done
  for key in $keys; do
    if [[ $key == drag:* ]]; then
      IFS=, read -r x1 y1 x2 y2 <<<"${key#drag:}"
      DISPLAY=$display xdotool mousemove "$x1" "$y1" mousedown 1 mousemove "$x2" "$y2" mouseup 1
    else
      DISPLAY=$display xdotool key --window "$win" "$key"
    fi
    sleep 0.3
  done
  DISPLAY=$display xdotool mousemove 5 $((height - 5))
  sleep 0.8
  DISPLAY=$display import -window root "$file"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  pids=()
}

for shot in "1024 768 1" "1280 800 1" "1600 900 1" "1366 768 1.25" "3200 2000 2"; do
  set -- $shot
  file="$outdir/window-$1x$2-$(awk "BEGIN { print $3 * 100 }").png"
  shoot "$1" "$2" "$3" "$file"
  echo "$file"
done
