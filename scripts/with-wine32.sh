#!/usr/bin/env bash
# Runs one command with the emulated 32-bit Wine of the Windows leg, for
# trying a 32-bit case by hand on a machine whose kernel runs no 32-bit code:
# the Wine root (made once, scripts/lib/wine32.sh), its namespace, a private
# Xvfb display, a fresh prefix with the CJK font and the locale, as
# scripts/test-windows.sh sets them up; all of it ends with the command.
#   scripts/with-wine32.sh python3 tests/e2e/run_outcomes.py build accept_install --wine build-win32
#   scripts/with-wine32.sh ctest --test-dir build-win32 -R win32_files --output-on-failure
#   scripts/with-wine32.sh "$PWD/scripts/lib/wine32/wine" build-win32/TamsaUpdate.exe
# Build first: scripts/build-windows.sh --tests (and, for the end-to-end
# cases, the Linux tools: cmake --build build --target update_service
# render_layout package_fetch delta_apply). TAMSA_WINE_SHOW=1 keeps the
# caller's DISPLAY instead of a private one, to watch the windows.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/wine.sh
source scripts/lib/display.sh

if [ $# -eq 0 ]; then
  echo "usage: scripts/with-wine32.sh COMMAND [ARGUMENT...]" >&2
  exit 2
fi
if ! why=$(can_emulate_wine32); then
  echo "with-wine32: this machine cannot emulate 32-bit programs: $why" >&2
  exit 1
fi
prepare_wine32_root
echo "with-wine32: the emulated 32-bit Wine's root $(wine32_root): $wine32_root_state"
install_packages xvfb x11-utils fonts-wqy-microhei openbox xdotool imagemagick
if [ "${TAMSA_WINE_SHOW:-}" != 1 ] || [ -z "${DISPLAY:-}" ]; then
  start_private_display
fi
start_wine32 "$root"
export TAMSA_WINE_LOCALE=${TAMSA_WINE_LOCALE:-zh_CN.UTF-8} TAMSA_WINDOWS_ARCH=i686
prepare_wine_prefix
compile_wine_locale "$root/build-win32/locale-emulated" "$tamsa_wine32_dir/enter"
echo "with-wine32: TAMSA_WINE=$TAMSA_WINE WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY"
"$@"
