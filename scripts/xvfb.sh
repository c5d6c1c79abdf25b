# shellcheck shell=bash
# Sourced where a shell wants a private X display:
#   source scripts/xvfb.sh; start_private_display [--window-manager]
# (scripts/lib/display.sh; the display stops when the shell exits).
source "$(dirname "${BASH_SOURCE[0]}")/lib/display.sh"
