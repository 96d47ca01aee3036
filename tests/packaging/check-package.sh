#!/usr/bin/env bash
# Builds the Debian package from a finished build tree into a scratch folder and checks it: the
# files it holds and nothing else, its control data and maintainer scripts, the manual pages,
# lintian (no errors; skipped without lintian) and the watcher unit (systemd-analyze verify;
# skipped without it).
#
#   check-package.sh BUILD-DIR GUI(1|0)
set -euo pipefail

build=$1
gui=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lt-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$scratch"/linnavo-trace_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single linnavo-trace_*.deb in the output"
deb=${debs[0]}

# The files, exactly.
expected=(
  usr/bin/linnavo-trace-cli
  usr/bin/linnavo-trace-capture
  usr/share/man/man1/linnavo-trace-cli.1.gz
  usr/share/man/man1/linnavo-trace-capture.1.gz
  usr/lib/systemd/system/linnavo-trace-watch.service
  usr/share/doc/linnavo-trace/copyright
  usr/share/doc/linnavo-trace/changelog.gz
)
if [ "$gui" = 1 ]; then
  expected+=(
    usr/bin/linnavo-trace
    usr/share/man/man1/linnavo-trace.1.gz
    usr/share/applications/linnavo-trace.desktop
    usr/share/icons/hicolor/256x256/apps/linnavo-trace.png
    usr/share/icons/hicolor/scalable/apps/linnavo-trace.svg
  )
fi
dpkg-deb -c "$deb" >"$scratch/listing"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$scratch/listing" | sort >"$scratch/files"
printf '%s\n' "${expected[@]}" | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" || fail "the package's files differ from the expected ones"
awk '$2 != "root/root" { bad = 1 } END { exit bad }' "$scratch/listing" || fail "files not owned by root"
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/linnavo-trace-cli$' "$scratch/listing" || fail "the command line is not 0755"

# Control data: the libraries found by shlibdeps, adduser for the scripts.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for d in adduser libcap2-bin libpcap0.8 zlib1g libstdc++6; do
  grep -qx "$d" <<<"$names" || fail "Depends lacks $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = linnavo-trace ] || fail "package name"
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
for s in postinst prerm postrm; do
  [ -x "$scratch/control/$s" ] || fail "$s missing or not executable"
  sh -n "$scratch/control/$s" || fail "$s does not parse"
done
grep -q 'addgroup --system --quiet linnavo-trace' "$scratch/control/postinst" || fail "postinst makes no group"
grep -qx '    grant_capture /usr/bin/linnavo-trace-capture' "$scratch/control/postinst" ||
  fail "postinst does not grant the capture helper its right"
[ "$(grep -c '^ *grant_capture /' "$scratch/control/postinst")" = 1 ] || fail "postinst grants the right to more than the helper"
if grep -qE 'systemctl .*enable|deb-systemd-helper enable' "$scratch/control/postinst"; then
  fail "postinst enables the service"
fi

# The manual pages render without warnings.
mkdir "$scratch/root"
dpkg-deb -x "$deb" "$scratch/root"
if command -v groff >/dev/null; then
  for page in "$scratch"/root/usr/share/man/man1/*.1.gz; do
    warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1) || fail "$page does not render"
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
fi

if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$deb" >"$scratch/lintian.log" 2>&1 || true
  if grep -E '^E: ' "$scratch/lintian.log"; then fail "lintian reports errors"; fi
else
  echo "lintian not installed: skipped" >&2
fi

if command -v systemd-analyze >/dev/null; then
  # The unit as installed, its program taken from the package (it is not installed here).
  unit=$scratch/linnavo-trace-watch.service
  sed "s#^ExecStart=/usr/bin/linnavo-trace-cli #ExecStart=$scratch/root/usr/bin/linnavo-trace-cli #" \
    "$scratch/root/usr/lib/systemd/system/linnavo-trace-watch.service" >"$unit"
  grep -q "^ExecStart=$scratch/root/usr/bin/linnavo-trace-cli --live --log-dir /var/log/linnavo-trace\$" "$unit" ||
    fail "the unit does not run linnavo-trace-cli --live --log-dir /var/log/linnavo-trace"
  out=$(systemd-analyze verify --man=no "$unit" 2>&1) || { echo "$out" >&2; fail "systemd-analyze verify failed"; }
  [ -z "$out" ] || { echo "$out" >&2; fail "systemd-analyze verify warns"; }
  for key in ProtectSystem=strict PrivateTmp=yes ReadWritePaths=/var/log/linnavo-trace NoNewPrivileges=yes \
             AmbientCapabilities=CAP_NET_RAW CapabilityBoundingSet=CAP_NET_RAW User=linnavo-trace; do
    grep -qx "$key" "$unit" || fail "the unit lacks $key"
  done
  grep -q '^\[Install\]' "$unit" || fail "the unit cannot be enabled"
else
  echo "systemd-analyze not installed: skipped" >&2
fi
echo "package OK: $(basename "$deb")"
