#!/usr/bin/env bash
# Renders an association report in headless Chromium to a PNG, to look at the page as a browser
# shows it. Run by hand; not part of the test run.
#
#   tools/render-report.sh REPORT.html OUTPUT.png [WIDTH [HEIGHT]]
#
# The page is opened from the file; Chromium runs with a fresh, empty profile that is removed
# afterwards, and with its background networking switched off (the report loads nothing).
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
  echo "usage: $0 REPORT.html OUTPUT.png [WIDTH [HEIGHT]]" >&2
  exit 2
fi
report=$1
output=$2
width=${3:-1280}
height=${4:-1800}
[ -f "$report" ] || { echo "$0: $report: no such file" >&2; exit 1; }
case $width$height in *[!0-9]*) echo "$0: WIDTH and HEIGHT are numbers of pixels" >&2; exit 2 ;; esac

browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "$0: chromium is not installed (sudo bash tools/setup.sh)" >&2; exit 1; }

profile=$(mktemp -d "${TMPDIR:-/tmp}/lt-render-profile.XXXXXX")
trap 'rm -rf "$profile"' EXIT

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$profile"
       --hide-scrollbars --window-size="$width,$height" --screenshot="$(realpath -m "$output")")
# Chromium's sandbox refuses to run as root.
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)

"$browser" "${flags[@]}" "file://$(realpath "$report")" >/dev/null 2>"$profile/stderr" || {
  cat "$profile/stderr" >&2
  exit 1
}
[ -s "$output" ] || { echo "$0: no screenshot was written" >&2; cat "$profile/stderr" >&2; exit 1; }
echo "$output"
