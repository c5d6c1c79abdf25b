# shellcheck shell=bash
# Sourced by the scripts: one exit trap per script that undoes, last first,
# what the script set up (servers, displays, Wine, scratch folders). The
# script's exit status stays what it was: cleaning up never turns a pass
# into a failure. An interrupt or a TERM ends the script through the same
# steps.
[ -n "${TAMSA_LIB_CLEANUP:-}" ] && return 0
TAMSA_LIB_CLEANUP=1

tamsa_cleanup_steps=()

# at_exit COMMAND...: runs the command (one shell line) when the script ends.
at_exit() {
  tamsa_cleanup_steps+=("$*")
}

# stop_at_exit PID...: ends these background processes of ours when the
# script ends, and waits for them.
stop_at_exit() {
  local pid
  for pid in "$@"; do at_exit "stop_process $pid"; done
}

# stop_process PID: ends a background process of ours and waits for it.
stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# remove_at_exit PATH...: deletes these files or folders when the script ends.
remove_at_exit() {
  local path
  for path in "$@"; do at_exit "rm -rf $(printf '%q' "$path")"; done
}

# scratch_dir VARIABLE NAME: makes a fresh folder NAME.XXXXXX under TMPDIR,
# puts its path in VARIABLE and removes it when the script ends.
scratch_dir() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/$2.XXXXXX") || return 1
  printf -v "$1" '%s' "$dir"
  remove_at_exit "$dir"
}

tamsa_run_cleanup() {
  local status=$? i
  trap - EXIT
  for ((i = ${#tamsa_cleanup_steps[@]} - 1; i >= 0; i--)); do
    eval "${tamsa_cleanup_steps[i]}" || true
  done
  tamsa_cleanup_steps=()
  exit "$status"
}

trap tamsa_run_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
