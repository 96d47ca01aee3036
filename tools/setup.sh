#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the fixture tools need.
# Idempotent: does nothing when all of them are installed already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev
  libpcap-dev zlib1g-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev qt6-charts-dev libqt6opengl6-dev
  dcmtk odil python3-odil tcpdump wireshark-common tshark
  python3 python3-pydicom python3-numpy
  openssl iproute2 ethtool procps psmisc
  xvfb
  xdotool
  imagemagick
  fonts-dejavu-core
  chromium
  linux-perf
  lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# wireshark-common asks whether non-root users may capture; answer no without a prompt.
echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo[@]}" debconf-set-selections
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
