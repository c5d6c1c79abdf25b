#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and
# run the demo. Idempotent: installs only what is missing and refreshes the
# package lists only when something is (scripts/lib/packages.sh).
set -euo pipefail
source "$(dirname "$0")/lib/packages.sh"

packages=(
  build-essential cmake pkg-config ninja-build
  clang libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev openssl curl
  libjsoncpp-dev zlib1g-dev libstb-dev libsodium-dev libzstd-dev zstd minisign
  libx11-dev libxext-dev libfreetype-dev libfontconfig-dev fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  nginx-light xvfb openbox xdotool x11-utils x11-apps imagemagick aria2 procps python3 time bc
  apache2 lighttpd tinyproxy squid
)

install_packages "${packages[@]}"
