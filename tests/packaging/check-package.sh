#!/usr/bin/env bash
# Builds the Debian package from a finished build tree into a scratch folder and checks it: the
# files it holds and nothing else, its control data and maintainer scripts, the manual pages,
# lintian (no errors; skipped without lintian), the watcher unit (systemd-analyze verify;
# skipped without it) and, as root, a real installation into an overlay of this system's root
# seen by a private mount namespace only.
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
# A real installation, into a copy of this system's root that only a private mount namespace
# sees (an overlay over /, dropped at the end): the helper alone has the capture right, for the
# group; purging removes it. Needs root and overlayfs; skipped otherwise.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v getcap >/dev/null; then
  mkdir -p "$scratch/overlay"
  cp "$deb" "$scratch/overlay/pkg.deb"
  installed=$(unshare -m sh -c '
    set -e
    o=$1
    mkdir -p "$o"
    mount -t tmpfs none "$o"
    mkdir -p "$o/upper" "$o/work" "$o/root"
    mount -t overlay overlay -o lowerdir=/,upperdir="$o/upper",workdir="$o/work" "$o/root" || exit 3
    mount -t proc proc "$o/root/proc"
    cp "$2" "$o/root/tmp/lt-pkg.deb"
    chroot "$o/root" sh -c "
      dpkg -i /tmp/lt-pkg.deb >/tmp/lt-dpkg.log 2>&1 || { cat /tmp/lt-dpkg.log; exit 4; }
      stat -c \"%U:%G %a\" /usr/bin/linnavo-trace-capture
      getcap /usr/bin/linnavo-trace-capture /usr/bin/linnavo-trace-cli /usr/bin/linnavo-trace 2>/dev/null
      dpkg --purge linnavo-trace >/dev/null 2>&1 || exit 5
      [ ! -e /usr/bin/linnavo-trace-capture ] && echo removed"
  ' sh "$scratch/mnt" "$scratch/overlay/pkg.deb" 2>&1) && rc=0 || rc=$?
  if [ "$rc" = 3 ]; then
    echo "overlayfs not available: the installation is not tried" >&2
  else
    [ "$rc" = 0 ] || { echo "$installed" >&2; fail "installing the package failed ($rc)"; }
    expected_install=$(printf '%s\n' "root:linnavo-trace 750" "/usr/bin/linnavo-trace-capture cap_net_raw=ep" removed)
    [ "$installed" = "$expected_install" ] ||
      { echo "$installed" >&2; fail "after installation the capture right is not the helper's alone"; }
  fi
else
  echo "not root: the installation is not tried" >&2
fi
echo "package OK: $(basename "$deb")"
