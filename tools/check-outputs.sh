#!/usr/bin/env bash
# Guards what users and their scripts rely on: the command line's rows (with and without
# --details, on the default ports and on all ports), its --connections lines and the HTML report
# of every connection (with and without patient data), over every fixture and sample capture,
# against the copies kept in tests/golden/.
#
#   tools/check-outputs.sh CLI            compare; prints a diff and exits 1 on any difference
#   tools/check-outputs.sh --update CLI   rewrite tests/golden/ from CLI (review the diff, commit)
#
# Times are shown in UTC with the C locale's separators, so the copies do not depend on the
# machine. The report's own "Report" time (when it was made) is blanked.
set -euo pipefail

update=0
if [ "${1:-}" = --update ]; then update=1; shift; fi
[ $# -eq 1 ] || { echo "usage: $0 [--update] PATH-TO-linnavo-trace-cli" >&2; exit 2; }
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
golden=$root/tests/golden
export TZ=UTC LC_ALL=C LANG=C
unset LANGUAGE

out=$(mktemp -d "${TMPDIR:-/tmp}/lt-outputs.XXXXXX")
trap 'rm -rf "$out"' EXIT

# Every output of one capture into folder $2.
outputs() {
  local pcap=$1 dir=$2 conn
  mkdir -p "$dir"
  "$cli" "$pcap" >"$dir/rows.tsv" 2>"$dir/rows.err" || echo "exit $?" >>"$dir/rows.err"
  "$cli" --details "$pcap" >"$dir/details.txt" 2>&1 || true
  "$cli" --ports "" --details "$pcap" >"$dir/all-ports-details.txt" 2>&1 || true
  "$cli" --ports "" --connections "$pcap" >"$dir/connections.txt" 2>&1 || true
  for conn in $(cut -f1 "$dir/connections.txt" | grep -E '^[0-9]+$' || true); do
    for mode in with without; do
      # Kept as .txt: the copies are data to compare, not pages to serve.
      local base=$dir/report-$conn-$mode-patient-data flag=()
      [ $mode = without ] && flag=(--no-patient-data)
      if "$cli" --ports "" --report "$conn" --output "$base.html.txt" "${flag[@]}" "$pcap" 2>"$base.err"; then
        sed -i -E 's#<dt>Report</dt><dd>[^<]*</dd>#<dt>Report</dt><dd>(time)</dd>#' "$base.html.txt"
      fi
      [ -s "$base.err" ] || rm -f "$base.err"
    done
  done
}

# Relative names, so that messages naming the file do not depend on where the tree is.
cd "$root"
for pcap in tests/fixtures/*.pcap tests/fixtures/*.pcapng samples/*.pcap; do
  [ -e "$pcap" ] || continue
  outputs "$pcap" "$out/$(basename "$pcap")"
done

if [ $update = 1 ]; then
  rm -rf "$golden"
  cp -r "$out" "$golden"
  echo "check-outputs: rewrote $golden" >&2
  exit 0
fi
if ! diff -r -u "$golden" "$out" >"$out.diff" 2>&1; then
  head -n 200 "$out.diff"
  echo "check-outputs: the outputs differ from tests/golden/ (tools/check-outputs.sh --update rewrites them)" >&2
  rm -f "$out.diff"
  exit 1
fi
rm -f "$out.diff"
echo "check-outputs: every output equals its copy in tests/golden/" >&2
