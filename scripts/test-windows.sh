#!/usr/bin/env bash
# The Windows leg: builds the Windows program and its test suites
# (scripts/build-windows.sh), then runs them under Wine on a private Xvfb
# display with one Wine prefix and one persistent wineserver for the run,
# and checks the program itself (scripts/windows-program-checks.sh).
#
# Three ways, by what the machine can run:
#   32-bit:   the machine runs 32-bit programs: the 32-bit program and its
#             suites under 32-bit Wine (build-win32/).
#   emulated: it cannot (a kernel without 32-bit emulation), but a user
#             namespace gets a binfmt_misc of its own (Linux 6.7 or later):
#             everything runs on an x86-64 build of the same source
#             (build-win64/) under 64-bit Wine, then the 32-bit program
#             (build-win32/) under Debian's 32-bit Wine emulated by qemu-i386
#             (scripts/lib/wine32.sh): its platform suites (ctest label
#             "platform"), its program checks and the end-to-end cases of
#             EMULATED_CASES below.
#   64-bit:   neither: the 32-bit program is built and its file checked, and
#             the suites and program checks run on the x86-64 build under
#             64-bit Wine.
# The leg tries to run a 32-bit program, and then to make such a namespace,
# to choose; TAMSA_WINDOWS_WIDTH=32, =64 or =emulated forces a way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/packages.sh
source scripts/lib/wine.sh
source scripts/lib/display.sh
source scripts/lib/build.sh

# The way, and why.
choose_wine_width
if [ "$wine_width" = 32 ]; then
  echo "test-windows: the 32-bit way: $wine_width_reason"
elif [ "$wine32_emulated" = 1 ]; then
  echo "test-windows: the emulated 32-bit way: $wine_width_reason;" \
    "everything runs on the x86-64 build under 64-bit Wine, then the 32-bit program's platform suites," \
    "program checks and chosen end-to-end cases under 32-bit Wine emulated by qemu-i386"
else
  echo "test-windows: the 64-bit way: $wine_width_reason;" \
    "the 32-bit program is built and checked, its suites and program checks run on the x86-64 build under 64-bit Wine"
fi
# The end-to-end cases the emulated 32-bit Wine runs: an install, a decline,
# a stop, a failed download and its retry, the signed, published and delta
# installs. Not yet the display scale: Debian trixie's Wine 10 keeps the
# scale its session started with, while the cases set it for a running one.
EMULATED_CASES=(accept_install decline_cancel stop_confirmed retry_after_404 signed_install published_install
  delta_install)
EMULATED_TARGETS=(TamsaUpdate TamsaUpdate_signed TamsaUpdate_signed_answers sample_product package_fetch launch_probe
  win32_test_child win32_platform_tests win32_proxy_tests win32_debug_output_tests win32_product_tests
  win32_launch_tests win32_delta_tests win32_dlg_base_window_tests)
# The CJK font makes the windows' texts readable.
common_packages=(xvfb x11-utils fonts-wqy-microhei python3 openssl locales file openbox xdotool imagemagick tinyproxy)
start=$(date +%s)
# The emulated Wine's root is made (or found) while the programs build.
if [ "$wine32_emulated" = 1 ]; then
  wine32_root_log=$(mktemp "${TMPDIR:-/tmp}/tamsa-wine32-root.XXXXXX")
  remove_at_exit "$wine32_root_log"
  (prepare_wine32_root && echo "$wine32_root_state" >"$wine32_root_log.state") >"$wine32_root_log" 2>&1 &
  wine32_root_job=$!
  remove_at_exit "$wine32_root_log.state"
fi
read -ra wine_debian_packages <<<"$(wine_packages "$wine_width")"
install_packages "${wine_debian_packages[@]}" "${common_packages[@]}"
use_wine "$wine_width"
arch=$wine_arch
if [ "$wine_width" = 32 ]; then
  build_dir=$root/build-win32
  scripts/build-windows.sh --tests
else
  build_dir=$root/build-win64
  if [ "$wine32_emulated" = 1 ]; then
    # The 32-bit program with what the emulated Wine runs: the suites
    # labelled "platform", the program checks' and end-to-end cases' programs.
    emulated_build=(--tests)
    for target in "${EMULATED_TARGETS[@]}"; do emulated_build+=(--target "$target"); done
    scripts/build-windows.sh "${emulated_build[@]}"
  else
    # The 32-bit program alone, for its file check; the suites and tools are
    # the x86-64 build's.
    scripts/build-windows.sh --program-only
  fi
  scripts/check-windows-file.sh i686 "$root/build-win32/TamsaUpdate.exe"
  scripts/build-windows.sh --tests --arch x86_64
fi
export TAMSA_WINDOWS_ARCH=$arch
built=$(date +%s)

start_private_display
# Code page 936, as on the Chinese Windows the product's users run.
export TAMSA_WINE_LOCALE=${TAMSA_WINE_LOCALE:-zh_CN.UTF-8}

# The end-to-end outcomes of a whole run (tests/e2e/run_outcomes.py) with
# the Windows program and the Win32 sample product. The update service, the
# skin's layout reader and the tools publish checks with are Linux tools of
# the Linux build (build/, made here when the Linux leg has not made it).
linux_tools() {
  local dir=$root/build
  [ -x "$dir/update_service" ] && [ -x "$dir/render_layout" ] && [ -x "$dir/package_fetch" ] &&
    [ -x "$dir/delta_apply" ] && return 0
  locked_build ci "$dir" update_service render_layout package_fetch delta_apply
}

# run_wine_outcomes BUILD_DIR [CASE...]: the cases (all of them, if none
# are named), one at a time, each on a display of its own: the cases share
# the run's wineserver, which has one active window for all its displays, so
# a case beside another would see its product lose the activation. Every
# case's output is kept and a failed case's is shown. A case listed as
# NAME:SCALE runs at that display scale.
run_wine_outcomes() {
  local build_dir=$1 logs=$1/e2e-logs case failed=() cases=("${@:2}")
  rm -rf "$logs" && mkdir -p "$logs"
  if [ ${#cases[@]} -eq 0 ]; then
    mapfile -t cases < <(python3 tests/e2e/run_outcomes.py --list --wine)
  fi
  printf '%s\n' "${cases[@]}" | xargs -P 1 -I '{}' sh -c \
    'python3 tests/e2e/run_outcomes.py "$1" "${3%%:*}" --wine "$2" --scale "$(echo "$3:1" | cut -d: -f2)" \
       >"$4/$3.log" 2>&1; echo "$?" >"$4/$3.status"' \
    sh "$root/build" "$build_dir" '{}' "$logs"
  for case in "${cases[@]}"; do
    if [ "$(cat "$logs/$case.status" 2>/dev/null)" = 0 ]; then
      echo "test-windows: e2e $case: passed"
    else
      echo "test-windows: e2e $case: FAILED" >&2
      cat "$logs/$case.log" >&2
      failed+=("$case")
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "test-windows: ${#failed[@]} of ${#cases[@]} end-to-end cases failed under Wine: ${failed[*]}" >&2
    return 1
  fi
  echo "test-windows: all ${#cases[@]} end-to-end cases passed under Wine"
}

# The leg of the Wine chosen first: every suite, the program checks and
# every end-to-end case.
prepare_wine_prefix
compile_wine_locale "$build_dir/locale" env
booted=$(date +%s)
# A test that fails is run once more, and fails the leg only if it fails
# again: in a prefix still settling under load, the first process that starts
# Wine's script engine (the proxy script test) has been seen to wait past the
# lookup's 5 s and then not end; run again, it passes at once. Each failed
# first run is shown.
ctest --test-dir "$build_dir" --output-on-failure -j 2 --timeout 300 --repeat until-pass:2
tested=$(date +%s)
scripts/windows-program-checks.sh "$build_dir/TamsaUpdate.exe"
# The download's bounds on hosts that stall, drip or answer with a web page.
python3 tests/download/misbehaving_hosts_wine.py "$build_dir/package_fetch.exe"
checked=$(date +%s)
linux_tools
run_wine_outcomes "$build_dir"
outcomes=$(date +%s)
echo "test-windows: the $wine_width-bit Wine: build $((built - start)) s, Wine prefix $((booted - built)) s," \
  "suites $((tested - booted)) s, program checks $((checked - tested)) s, end-to-end $((outcomes - checked)) s"
[ "$wine32_emulated" = 1 ] || exit 0

# The emulated 32-bit Wine: the 32-bit program's platform suites, its
# program checks and the chosen end-to-end cases. Every test keeps the
# assertions it has under the other ways; a failed test is run once more
# for the reason above, and both runs are shown.
stop_wine_prefix
if ! wait "$wine32_root_job"; then
  cat "$wine32_root_log" >&2
  echo "test-windows: FAIL: the emulated 32-bit Wine's root could not be made" >&2
  exit 1
fi
cat "$wine32_root_log"
root_ready=$(date +%s)
build_dir=$root/build-win32
export TAMSA_WINDOWS_ARCH=i686
start_wine32 "$root"
prepare_wine_prefix
compile_wine_locale "$build_dir/locale-emulated" "$tamsa_wine32_dir/enter"
booted=$(date +%s)
ctest --test-dir "$build_dir" --output-on-failure -j 2 --timeout 300 --repeat until-pass:2 -L platform
tested=$(date +%s)
scripts/windows-program-checks.sh "$build_dir/TamsaUpdate.exe"
checked=$(date +%s)
run_wine_outcomes "$build_dir" "${EMULATED_CASES[@]}"
outcomes=$(date +%s)
echo "test-windows: the emulated 32-bit Wine: root $(cat "$wine32_root_log.state") (ready $((root_ready - start)) s" \
  "after the leg began), namespace and Wine prefix $((booted - root_ready)) s, platform suites $((tested - booted)) s," \
  "program checks $((checked - tested)) s, end-to-end $((outcomes - checked)) s"
