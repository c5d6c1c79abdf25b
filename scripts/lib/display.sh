# shellcheck shell=bash
# Sourced by the scripts: a private Xvfb display, with a window manager
# (openbox) where the script acts as a person would. DISPLAY is exported;
# both are stopped when the script ends. Xvfb itself picks a free display
# number (-displayfd), so runs at the same time never meet.
[ -n "${TAMSA_LIB_DISPLAY:-}" ] && return 0
TAMSA_LIB_DISPLAY=1
source "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"

TAMSA_XVFB_PID=
TAMSA_XVFB_DIR=
TAMSA_WM_PID=

# Stops the display and its window manager; safe to call twice, never fails.
stop_private_display() {
  if [ -n "$TAMSA_WM_PID" ]; then
    stop_process "$TAMSA_WM_PID"
    TAMSA_WM_PID=
  fi
  if [ -n "$TAMSA_XVFB_PID" ]; then
    stop_process "$TAMSA_XVFB_PID"
    TAMSA_XVFB_PID=
  fi
  if [ -n "$TAMSA_XVFB_DIR" ]; then
    rm -rf "$TAMSA_XVFB_DIR" || true
    TAMSA_XVFB_DIR=
  fi
}

# start_private_display [--window-manager]: the display (and openbox on it,
# waited for until it manages windows). Prints the display's name.
start_private_display() {
  local window_manager=0
  [ "${1:-}" = --window-manager ] && window_manager=1
  TAMSA_XVFB_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tamsa-xvfb.XXXXXX")
  at_exit stop_private_display
  local number_file="$TAMSA_XVFB_DIR/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$number_file" >/dev/null 2>&1 &
  TAMSA_XVFB_PID=$!
  # A busy machine (a build beside, tests in parallel) may take seconds to
  # bring a server up; the waits end as soon as it answers.
  local n= up=0 deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do
    n=$(head -n 1 "$number_file" 2>/dev/null || true)
    if [ -n "$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
      up=1
      break
    fi
    if ! kill -0 "$TAMSA_XVFB_PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ "$up" = 0 ]; then
    stop_private_display
    echo "could not start Xvfb" >&2
    return 1
  fi
  export DISPLAY=":$n"
  if [ "$window_manager" = 1 ]; then
    openbox --sm-disable >/dev/null 2>&1 &
    TAMSA_WM_PID=$!
    up=0
    deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ]; do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        up=1
        break
      fi
      sleep 0.05
    done
    if [ "$up" = 0 ]; then
      stop_private_display
      echo "openbox did not start on $DISPLAY" >&2
      return 1
    fi
    echo "private X display $DISPLAY with openbox (Xvfb pid $TAMSA_XVFB_PID)"
  else
    echo "private X display $DISPLAY (Xvfb pid $TAMSA_XVFB_PID)"
  fi
}
