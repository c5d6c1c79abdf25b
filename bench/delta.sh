#!/usr/bin/env bash
# The delta format on a pair of releases shaped like installers
# (bench/release_pair.py: 64 MiB, about 2 MiB rewritten in scattered places,
# blocks inserted and removed so that the rest shifts):
#   - the delta's size against the full package, made with zstd's own
#     command line (patch-from, long matches, a window that covers the base)
#     at the levels given in LEVELS (3 19), and the time to make it;
#   - applying it with the updater's own code (build/delta_apply: the base
#     mapped, the result written in place, MD5 and BLAKE2b-512 taken while it
#     is written) against taking the same two digests of the full package
#     already on disk, as medians of RUNS (7) alternating runs, with the peak
#     resident memory and the part of it that is not the mapped files;
#   - zstd's command line applying the same delta, for comparison.
#     bench/delta.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
build=${1:-$root/build}
RUNS=${RUNS:-7}
LEVELS=${LEVELS:-3 19}
apply=$build/delta_apply
[ -x "$apply" ] || { echo "build $apply first (target delta_apply)" >&2; exit 2; }
command -v zstd >/dev/null || { echo "needs zstd" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tamsa-delta-bench.XXXXXX)
at_exit "rm -rf '$WORK'"
python3 "$root/bench/release_pair.py" "$WORK/old" "$WORK/new"
old_size=$(stat -c %s "$WORK/old")
new_size=$(stat -c %s "$WORK/new")
echo "releases: $old_size and $new_size bytes"

for level in $LEVELS; do
  start=$(date +%s.%N)
  zstd -q -f "-$level" --long=27 --patch-from="$WORK/old" "$WORK/new" -o "$WORK/delta$level" 2>/dev/null
  took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  size=$(stat -c %s "$WORK/delta$level")
  echo "level $level: delta $size bytes, $(awk -v a="$size" -v b="$new_size" 'BEGIN { printf "%.2f", 100 * a / b }') % of the package, made in $took s"
done
delta=$WORK/delta3

"$apply" "$WORK/old" "$delta" "$WORK/out" "$new_size" > "$WORK/applied.txt"
"$apply" --digest "$WORK/new" > "$WORK/full.txt"
cmp -s "$WORK/out" "$WORK/new" && cmp -s "$WORK/applied.txt" "$WORK/full.txt" ||
  { echo "the applied delta is not the release" >&2; exit 1; }

# The peak resident set and, sampled while it runs, the largest part of it
# that is the program's own memory rather than the mapped files' pages.
rm -f "$WORK/out"
"$apply" "$WORK/old" "$delta" "$WORK/out" "$new_size" > /dev/null &
pid=$!
anon=0
while kill -0 "$pid" 2>/dev/null; do
  now=$(awk '/^RssAnon/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  [ "${now:-0}" -gt "$anon" ] && anon=$now
  sleep 0.01
done
wait "$pid"

for _ in $(seq 1 "$RUNS"); do
  rm -f "$WORK/out"
  timed apply "$apply" "$WORK/old" "$delta" "$WORK/out" "$new_size"
  peak=$(cut -d' ' -f2 "$WORK/time.out")
  timed verify "$apply" --digest "$WORK/new"
  rm -f "$WORK/out"
  timed zstd_cli zstd -q -d -f --long=27 --patch-from="$WORK/old" "$delta" -o "$WORK/out"
done
echo "apply and digest: $(median $(cat "$WORK/apply")) s; digest of the full package on disk: $(median $(cat "$WORK/verify")) s; ratio $(pair_median "$WORK/apply" "$WORK/verify")x"
echo "zstd's command line, apply alone: $(median $(cat "$WORK/zstd_cli")) s"
echo "peak resident memory of the apply: $((peak / 1024)) MiB, of which the program's own (not the mapped files): $anon KiB"
