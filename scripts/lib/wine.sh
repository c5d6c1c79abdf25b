# shellcheck shell=bash
# Sourced by the Windows scripts: which width of Windows program this machine
# runs under Wine, the Wine of a width, and a Wine prefix with its server up
# for the whole script.
[ -n "${TAMSA_LIB_WINE:-}" ] && return 0
TAMSA_LIB_WINE=1
source "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wine32.sh"

# Runs a 32-bit program: the smallest i386 Linux program there is (its
# only instructions are exit(42)). Prints why it could not run, if not.
runs_32bit_programs() {
  local probe status=0 said
  probe=$(mktemp "${TMPDIR:-/tmp}/tamsa-i386-probe.XXXXXX")
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\273\052\000\000\000\315\200' >"$probe"
  chmod +x "$probe"
  said=$( ("$probe") 2>&1) || status=$?
  rm -f "$probe"
  [ "$status" -eq 42 ] && return 0
  said=${said##*: }
  echo "${said:-exit status $status}"
  return 1
}

# choose_wine_width: sets wine_width to 32 where the machine runs 32-bit
# programs, else 64; and wine32_emulated to 1 where it runs none but can
# emulate them (scripts/lib/wine32.sh): then the 32-bit program's platform
# suites and chosen end-to-end cases also run under the emulated 32-bit Wine,
# after everything has run on the x86-64 build. TAMSA_WINDOWS_WIDTH forces a
# way: 32 (native; fails where 32-bit programs cannot run), 64 (no
# emulation) or emulated (fails where emulation is impossible).
# wine_width_reason says why.
choose_wine_width() {
  local name reason emulation
  name=$(basename "$0" .sh)
  wine32_emulated=0
  case "${TAMSA_WINDOWS_WIDTH:-}" in
    "")
      if reason=$(runs_32bit_programs); then
        wine_width=32 wine_width_reason="this machine runs 32-bit programs"
      elif emulation=$(can_emulate_wine32); then
        wine_width=64 wine32_emulated=1
        wine_width_reason="this machine cannot run 32-bit programs ($reason), and its kernel gives a user namespace a binfmt_misc of its own, so qemu-i386 can run them"
      else
        wine_width=64
        wine_width_reason="this machine cannot run 32-bit programs ($reason), nor emulate them ($emulation)"
      fi ;;
    32)
      if ! reason=$(runs_32bit_programs); then
        echo "$name: FAIL: TAMSA_WINDOWS_WIDTH=32, but this machine cannot run 32-bit programs ($reason), so 32-bit Wine cannot start" >&2
        return 1
      fi
      wine_width=32 wine_width_reason="TAMSA_WINDOWS_WIDTH=32" ;;
    64)
      wine_width=64 wine_width_reason="TAMSA_WINDOWS_WIDTH=64" ;;
    emulated)
      if ! emulation=$(can_emulate_wine32); then
        echo "$name: FAIL: TAMSA_WINDOWS_WIDTH=emulated, but this machine cannot emulate 32-bit programs ($emulation)" >&2
        return 1
      fi
      wine_width=64 wine32_emulated=1 wine_width_reason="TAMSA_WINDOWS_WIDTH=emulated" ;;
    *)
      echo "$name: TAMSA_WINDOWS_WIDTH must be 32, 64, emulated or unset, not \"$TAMSA_WINDOWS_WIDTH\"" >&2
      return 2 ;;
  esac
}

# wine_packages WIDTH: prints the Debian packages of Wine for a width (GnuTLS
# is what Wine's Schannel uses; wine32 comes from Debian's i386 architecture).
wine_packages() {
  if [ "$1" = 32 ]; then
    echo wine wine32:i386 libgnutls30:i386
  else
    echo wine wine64 libgnutls30
  fi
}

# use_wine WIDTH: exports the Wine of that width: WINEARCH, TAMSA_WINE (the
# loader) and wine_server, and sets wine_arch (the program's i686/x86_64).
# The 64-bit loader and server by their own paths: where wine32 is also
# installed, the "wine" and "wineserver" commands choose the 32-bit ones.
use_wine() {
  if [ "$1" = 32 ]; then
    wine_arch=i686 wine_server=wineserver
    export WINEARCH=win32 TAMSA_WINE=wine
    unset WINELOADER WINESERVER
  else
    wine_arch=x86_64 wine_server=/usr/lib/wine/wineserver64
    export WINEARCH=win64 TAMSA_WINE=/usr/lib/wine/wine64
    export WINELOADER=$TAMSA_WINE WINESERVER=$wine_server
  fi
}

# boot_wine_prefix [DIR]: a Wine prefix (DIR, or a fresh one removed at the
# end) for the Wine chosen by use_wine, exported as WINEPREFIX. Its
# wineserver stays up until the script ends (-p), so that each program starts
# in about 0.1 s. The server first, then the prefix: Wine's background
# services start now, with nothing of a later caller's output pipes, which
# they would otherwise keep open.
boot_wine_prefix() {
  if [ -n "${1:-}" ]; then
    WINEPREFIX=$1
    mkdir -p "$WINEPREFIX"
  else
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tamsa-wine.XXXXXX")
    remove_at_exit "$WINEPREFIX"
  fi
  export WINEPREFIX WINEDLLOVERRIDES="mscoree,mshtml="
  at_exit "WINEPREFIX=$(printf '%q' "$WINEPREFIX") WINEDEBUG=-all $(printf '%q' "$wine_server") -k 2>/dev/null"
  WINEDEBUG=-all "$wine_server" -p
  WINEDEBUG=-all "$TAMSA_WINE" wineboot -i >/dev/null 2>&1
}

# stop_wine_prefix: ends the server of the prefix boot_wine_prefix made
# (and with it the prefix's programs), before another Wine takes over.
stop_wine_prefix() {
  WINEDEBUG=-all "$wine_server" -k 2>/dev/null || true
}

# compile_wine_locale DIR COMMAND...: TAMSA_WINE_LOCALE compiled into DIR
# (once) and exported as TAMSA_WINE_LOCPATH. Wine takes the Windows locale
# from the name alone, but reads Unix file names in the character set of the
# Unix locale: one the system has not generated leaves it with ASCII, and the
# skin's Chinese file names arrive garbled. COMMAND runs the localedef of the
# C library that reads it: "env" for the host's, the emulated Wine's enter
# for its root's.
compile_wine_locale() {
  local name=$TAMSA_WINE_LOCALE dir=$1
  shift
  if [ ! -f "$dir/$name/LC_CTYPE" ]; then
    mkdir -p "$dir"
    "$@" localedef -i "${name%%.*}" -f "${name#*.}" "$dir/$name" || {
      echo "$(basename "$0" .sh): cannot compile the locale $name" >&2
      return 1
    }
  fi
  export TAMSA_WINE_LOCPATH=$dir
}

# prepare_wine_prefix: boot_wine_prefix, with the CJK font in the prefix's
# font folder, where Wine's font lookup finds it by its face name. A copy, not a link: the program's own font
# lookup opens it by its Windows path in the system's font folder.
prepare_wine_prefix() {
  boot_wine_prefix
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/wqy-microhei.ttc"
}
