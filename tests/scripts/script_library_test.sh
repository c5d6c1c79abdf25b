#!/usr/bin/env bash
# Checks the scripts' shared library (scripts/lib): the exit steps run last
# first, keep the script's exit status and run on TERM too; the background
# processes handed over are ended; a private display with its window manager
# comes up and goes away with the script; the package check names only what
# is missing.
#   script_library_test.sh SOURCE_DIR
set -u
lib=$1/scripts/lib
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Exit steps: order and status, on a plain exit and on TERM.
for way in "exit 3" "kill -TERM \$\$; sleep 5"; do
  : >"$work/order"
  status=0
  bash -c "source '$lib/cleanup.sh'
    at_exit 'echo first >>$work/order'
    at_exit 'echo second >>$work/order'
    at_exit 'false'
    $way" || status=$?
  got=$(tr '\n' ' ' <"$work/order")
  [ "$got" = "second first " ] || fail "$way: exit steps ran as \"$got\", not last first"
  case "$way" in
    exit*) [ "$status" -eq 3 ] || fail "exit 3 ended with $status after the exit steps" ;;
    *) [ "$status" -eq 143 ] || fail "TERM ended with $status, not 143" ;;
  esac
done

# A background process and a scratch folder are gone when the script ends.
bash -c "source '$lib/cleanup.sh'
  scratch_dir dir tamsa-lib-test
  echo \"\$dir\" >$work/dir
  sleep 60 &
  echo \$! >$work/pid
  stop_at_exit \$!
  exit 0"
pid=$(cat "$work/pid")
if kill -0 "$pid" 2>/dev/null; then
  fail "the background process $pid still runs"
  kill "$pid"
fi
[ ! -e "$(cat "$work/dir")" ] || fail "the scratch folder $(cat "$work/dir") is still there"

# The display with openbox: up while the script runs, gone after it.
bash -c "source '$lib/display.sh'
  start_private_display --window-manager >/dev/null || exit 1
  echo \"\$DISPLAY \$TAMSA_XVFB_PID \$TAMSA_WM_PID\" >$work/display
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || fail "no display with a window manager"
read -r display xvfb wm <"$work/display"
[ -n "$xvfb" ] && [ -n "$wm" ] || fail "display $display: no Xvfb or openbox process noted"
for pid in "$xvfb" "$wm"; do
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    fail "process $pid of display $display still runs"
    kill "$pid"
  fi
done
# (Whether the display's number answers says nothing: another run may have
# taken the freed number at once. The processes tell.)

# The package check: an installed package is not missing, an unknown one is.
missing=$(bash -c "source '$lib/packages.sh'; missing_packages bash no-such-package-tamsa")
[ "$missing" = no-such-package-tamsa ] || fail "missing_packages said \"$missing\""

[ "$failures" -eq 0 ] || exit 1
echo "script library holds"
