# shellcheck shell=bash
# Sourced by the scripts: installs the Debian packages they need, only those
# missing, with one policy everywhere: as root, or through sudo where it needs
# no password (a prompt would leave an unattended run waiting for ever);
# otherwise it says what to run and fails. The package lists are refreshed
# only when something is missing; i386 packages get that architecture first.
[ -n "${TAMSA_LIB_PACKAGES:-}" ] && return 0
TAMSA_LIB_PACKAGES=1
source "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"

# as_root COMMAND...: runs a command as root, or fails with a note.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo -n "$@"
  else
    echo "$(basename "$0"): this needs root: $*" >&2
    return 1
  fi
}

# apt_get ARGUMENTS...: apt-get as root, unattended, waiting up to 15 min for
# another run's apt to finish.
apt_get() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}

# missing_packages PACKAGE...: prints those not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}

# install_packages PACKAGE...: installs those missing.
install_packages() {
  local missing name
  name=$(basename "$0" .sh)
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! as_root true 2>/dev/null; then
    echo "$name: these packages are missing: ${missing[*]}" >&2
    echo "$name: installing them needs root; run this once, then try again:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  echo "$name: installing ${missing[*]}"
  if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386 || return 1
  fi
  # The web servers and proxies are started by the tests that need them, each
  # on a port and with a configuration of its own: their system services must
  # not start on installation. policy-rc.d tells the maintainer scripts so.
  local policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null && as_root chmod 755 "$policy" || return 1
    at_exit "as_root rm -f $policy"
  fi
  apt_get update -qq || return 1
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
