# shellcheck shell=bash
# Sourced by the scripts: the Linux build, configured and built under a lock
# of its build folder, so that runs in one checkout build one after the other.
[ -n "${TAMSA_LIB_BUILD:-}" ] && return 0
TAMSA_LIB_BUILD=1

# locked_build PRESET BUILD_DIR [TARGET...]: configures with the preset (whose
# folder is BUILD_DIR) and builds the targets, or everything. TAMSA_JOBS sets
# the parallel jobs (default: the number of cores).
locked_build() {
  local preset=$1 dir=$2 target targets=()
  shift 2
  for target in "$@"; do targets+=(--target "$target"); done
  mkdir -p "$dir" || return 1
  (
    flock 9 &&
      cmake --preset "$preset" -G Ninja >/dev/null &&
      cmake --build "$dir" -j "${TAMSA_JOBS:-$(nproc)}" "${targets[@]}"
  ) 9>"$dir/.build.lock"
}
