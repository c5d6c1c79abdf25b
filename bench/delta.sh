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
#   - zstd's command line applying the same delta, for comparison;
#   - the whole download as the updater does it (build/package_fetch: from
#     the request to a verified package ready to start), the full package
#     against the delta from the old release (package_fetch --base), from
#     nginx on 127.0.0.1 at RATES (1m 8m) per connection and uncapped, as
#     medians of FETCH_RUNS (3) alternating runs.
#     bench/delta.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
build=${1:-$root/build}
RUNS=${RUNS:-7}
FETCH_RUNS=${FETCH_RUNS:-3}
RATES=${RATES:-1m 8m}
LEVELS=${LEVELS:-3 19}
apply=$build/delta_apply
fetch=$build/package_fetch
[ -x "$apply" ] && [ -x "$fetch" ] || { echo "build $apply and $fetch first" >&2; exit 2; }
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

# The whole download, full package against delta, from nginx.
mkdir -p "$WORK/served" "$WORK/fetch"
cp "$WORK/new" "$delta" "$WORK/served/"
cp "$WORK/old" "$WORK/fetch/base"
chmod 600 "$WORK/fetch/base"
start_nginx "$WORK" "$WORK/served" 1m new
new_md5=$(md5sum "$WORK/new" | cut -d' ' -f1)
delta_args=(--delta-size "$(stat -c %s "$delta")" --delta-sha256 "$(sha256sum "$delta" | cut -d' ' -f1)"
  --target-size "$new_size")
fetch_seconds() {  # URL-PREFIX [delta]: package_fetch's own seconds
  local out
  rm -f "$WORK/fetch/got"
  if [ "${2:-}" = delta ]; then
    out=$("$fetch" --base "$WORK/fetch/base" --delta "$1/$(basename "$delta")" "${delta_args[@]}" \
      "$1/new" "$WORK/fetch/got" "$new_md5" 2>"$WORK/fetch.log")
    grep -q '\]: delta from ' "$WORK/fetch.log" || { echo "the delta was not used:" >&2; cat "$WORK/fetch.log" >&2; exit 1; }
  else
    out=$("$fetch" "$1/new" "$WORK/fetch/got" "$new_md5" 2>"$WORK/fetch.log")
  fi
  grep -q '^ok=1' <<<"$out" || { echo "package_fetch failed: $out" >&2; exit 1; }
  sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$out"
}
for rate in $RATES uncapped; do
  # nginx's /limited/ location serves at 1m a connection; other rates restart it.
  if [ "$rate" != uncapped ] && [ "$rate" != 1m ]; then
    kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
    sleep 0.5
    start_nginx "$WORK" "$WORK/served" "$rate" new
  fi
  prefix="http://127.0.0.1:$PORT$([ "$rate" = uncapped ] || echo /limited)"
  : > "$WORK/full-$rate"; : > "$WORK/delta-$rate"
  for _ in $(seq 1 "$FETCH_RUNS"); do
    fetch_seconds "$prefix" >> "$WORK/full-$rate"
    fetch_seconds "$prefix" delta >> "$WORK/delta-$rate"
  done
  echo "download to a verified package, $rate: full $(median $(cat "$WORK/full-$rate")) s," \
    "delta $(median $(cat "$WORK/delta-$rate")) s, ratio $(pair_median "$WORK/delta-$rate" "$WORK/full-$rate")x"
done
