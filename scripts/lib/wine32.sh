# shellcheck shell=bash
# Sourced by the Windows scripts: the emulated 32-bit Wine, for machines whose
# kernel runs no 32-bit code. Debian trixie's 32-bit Wine lives in a root
# folder of its own (made once with mmdebstrap and kept, TAMSA_WINE32_ROOT);
# its i386 programs run through that root's qemu-i386, which a binfmt_misc
# instance private to a user namespace hands them to (Linux 6.7 or later).
# The host's binfmt settings stay as they are. scripts/lib/wine32/ holds the
# namespace's first process and the commands that enter it.
[ -n "${TAMSA_LIB_WINE32:-}" ] && return 0
TAMSA_LIB_WINE32=1
source "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

tamsa_wine32_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/wine32" && pwd)
# What the root holds; a change makes it again.
tamsa_wine32_suite=trixie
tamsa_wine32_packages=wine,wine32:i386,libgnutls30t64:i386,libxrandr2:i386,libxi6:i386,libxcursor1:i386,libxinerama1:i386,libxcomposite1:i386,libxrender1:i386,qemu-user,fonts-wqy-microhei,locales
tamsa_wine32_recipe="1 $tamsa_wine32_suite $tamsa_wine32_packages"

# wine32_root: the root folder of the emulated 32-bit Wine.
wine32_root() {
  echo "${TAMSA_WINE32_ROOT:-/var/cache/tamsa/wine32}"
}

# can_emulate_wine32: true where a user namespace gets a binfmt_misc of its
# own; else prints why not.
can_emulate_wine32() {
  local said tool
  for tool in unshare nsenter; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; return 1; }
  done
  if ! said=$(unshare --user --map-root-user --mount --propagation private \
      sh -c 'mount -t binfmt_misc tamsa-probe /proc/sys/fs/binfmt_misc' 2>&1); then
    echo "the kernel ($(uname -r)) gives no user namespace a binfmt_misc of its own (Linux 6.7 or later does): ${said##*: }"
    return 1
  fi
}

# prepare_wine32_root: makes the root unless it is there and holds what the
# recipe says; one run makes it while others wait. Sets wine32_root_state
# ("kept from an earlier run" or "made in N s").
prepare_wine32_root() {
  local root start lock_fd
  root=$(wine32_root)
  if [ "$(cat "$root/.tamsa-recipe" 2>/dev/null)" = "$tamsa_wine32_recipe" ]; then
    wine32_root_state="kept from an earlier run"
    return 0
  fi
  start=$(date +%s)
  install_packages mmdebstrap || return 1
  as_root mkdir -p "$(dirname "$root")" || return 1
  exec {lock_fd}>>"$root.lock"
  if ! flock -w 1800 "$lock_fd"; then
    echo "$(basename "$0"): another run has been making $root for 30 min; giving up" >&2
    return 1
  fi
  if [ "$(cat "$root/.tamsa-recipe" 2>/dev/null)" != "$tamsa_wine32_recipe" ]; then
    echo "$(basename "$0"): making the emulated 32-bit Wine's root in $root (Debian $tamsa_wine32_suite: $tamsa_wine32_packages)"
    as_root rm -rf "$root.new" &&
      as_root mmdebstrap --quiet --variant=apt --architectures=amd64,i386 --include="$tamsa_wine32_packages" \
        "$tamsa_wine32_suite" "$root.new" http://deb.debian.org/debian &&
      echo "$tamsa_wine32_recipe" | as_root tee "$root.new/.tamsa-recipe" >/dev/null &&
      as_root rm -rf "$root" && as_root mv "$root.new" "$root" || {
        as_root rm -rf "$root.new"
        exec {lock_fd}>&-
        echo "$(basename "$0"): could not make the emulated 32-bit Wine's root" >&2
        return 1
      }
    wine32_root_state="made in $(($(date +%s) - start)) s"
  else
    wine32_root_state="made by another run meanwhile"
  fi
  exec {lock_fd}>&-
}

# start_wine32 FOLDER...: the namespace of the emulated 32-bit Wine, up until
# the script ends, with these host folders (and /tmp) at their own paths.
# Exports TAMSA_WINE32_HOLDER and the Wine of that way as use_wine does:
# WINEARCH, TAMSA_WINE, and sets wine_server and wine_arch; the tests find
# its server as TAMSA_WINESERVER (WINESERVER would name it to Wine itself). Everything
# started in the namespace ends with the script.
start_wine32() {
  local work holder ready i ns
  work=$(mktemp -d "${TMPDIR:-/tmp}/tamsa-wine32.XXXXXX") || return 1
  ready=$work/ready
  unshare --user --map-root-user --mount --propagation private --fork --kill-child \
    "$tamsa_wine32_dir/holder.sh" "$(wine32_root)" "$ready" "$@" &
  holder=$!
  # Not a job of the script's: its end, by a signal, is no news.
  disown "$holder"
  at_exit "rm -rf $(printf '%q' "$work")"
  at_exit "stop_wine32 $holder"
  for ((i = 0; i < 300; i++)); do
    [ -s "$ready" ] && break
    if ! kill -0 "$holder" 2>/dev/null; then
      echo "$(basename "$0"): the emulated 32-bit Wine's namespace could not be made" >&2
      return 1
    fi
    sleep 0.1
  done
  [ -s "$ready" ] || { echo "$(basename "$0"): the emulated 32-bit Wine's namespace took too long" >&2; return 1; }
  export TAMSA_WINE32_HOLDER
  TAMSA_WINE32_HOLDER=$(cat "$ready")
  ns=$(readlink "/proc/$TAMSA_WINE32_HOLDER/ns/user")
  tamsa_wine32_ns=$ns
  wine_arch=i686 wine_server=$tamsa_wine32_dir/wineserver
  export WINEARCH=win32 TAMSA_WINE=$tamsa_wine32_dir/wine TAMSA_WINESERVER=$tamsa_wine32_dir/wineserver
  unset WINELOADER WINESERVER
  # 32-bit fontconfig keeps a cache of its own; the root is read-only.
  export XDG_CACHE_HOME=$work/cache
}

# stop_wine32 PID: ends every process of the namespace whose first process
# is PID (Wine's server and services among them), then that one.
stop_wine32() {
  local proc ns=${tamsa_wine32_ns:-}
  if [ -n "$ns" ]; then
    for proc in /proc/[0-9]*; do
      [ "$(readlink "$proc/ns/user" 2>/dev/null)" = "$ns" ] && kill -KILL "${proc#/proc/}" 2>/dev/null
    done
  fi
  kill "$1" 2>/dev/null || return 0
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}
