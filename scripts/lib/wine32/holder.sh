#!/usr/bin/env bash
# Runs as the first process of a new user and mount namespace (unshare) and
# keeps it for the emulated 32-bit Wine: the namespace's own binfmt_misc
# runs i386 programs through qemu-i386 of the Wine root, and its root folder
# is the Wine root (read-only) with the host's /proc, /dev, /sys, /tmp and
# the given folders at their own paths, so that Wine's drive Z: names host
# files as the host does. Nothing of the host's binfmt settings or of the
# Wine root changes. Writes its PID to READY_FILE once the namespace is
# ready, then waits until it is ended.
# usage: holder.sh WINE_ROOT READY_FILE FOLDER...
set -euo pipefail
base=$1 ready=$2
shift 2

# i386 ELF programs (the header up to e_machine, as qemu's own binfmt table
# has it). F: the interpreter is opened now, from the Wine root, and serves
# every later start wherever the program lies.
mount -t binfmt_misc tamsa-binfmt /proc/sys/fs/binfmt_misc
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":tamsa-i386:M::$magic:$mask:$base/usr/bin/qemu-i386:F" >/proc/sys/fs/binfmt_misc/register

# The new root: a private tmpfs holding the mount points, so that the
# shared Wine root needs no folder of this run's.
top=$(dirname "$ready")/root
mkdir -p "$top"
mount -t tmpfs -o mode=0755 tamsa-wine32-root "$top"
for entry in "$base"/*; do
  name=${entry##*/}
  case $name in proc | dev | sys | tmp | run) continue ;; esac
  if [ -L "$entry" ]; then
    cp -P "$entry" "$top/$name"
  elif [ -d "$entry" ]; then
    mkdir "$top/$name"
    mount --rbind "$entry" "$top/$name"
    mount -o remount,bind,ro "$top/$name"
  fi
done
for folder in /proc /dev /sys "$@"; do
  mkdir -p "$top$folder"
  mount --rbind "$folder" "$top$folder"
done
# /tmp without what is mounted inside it: the new root itself lies there.
mkdir "$top/tmp"
mount --bind /tmp "$top/tmp"
mkdir -p "$top/run"

echo $$ >"$ready.new"
mv "$ready.new" "$ready"
exec chroot "$top" /bin/sleep infinity
