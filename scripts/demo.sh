#!/usr/bin/env bash
# Runs the updater's main job for real: the sample product (version 1.0.0)
# starts TamsaUpdate, the update service offers version 2.0.0, the hint
# and progress windows appear, the package is downloaded in four ranges and
# checked, the product is asked to quit and the installer brings up 2.0.0.
# The release is published as a product team does, with tools/publish
# (signed with the sample's demo key by minisign, checked with package_fetch)
# into a static tree that nginx serves with the update service's
# configuration (tools/publish/serve). The updater is the one built with
# that key (build/signed/TamsaUpdate): it
# installs the package only after verifying the signature, and says which
# key it verified. Then 2.1.0, which changes 2 MiB of the package, is
# published with a delta from 2.0.0; the product, now at 2.0.0, starts the
# updater again, and this time only the delta moves.
#   scripts/demo.sh           on your display: you click through the windows
#   scripts/demo.sh --auto    on a private display, clicked through by xdotool
#   scripts/demo.sh --slow    the package host sends 2 MiB/s (watch the bar,
#                             try the stop button); combines with --auto
# Without a display the demo runs on a private one and clicks by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/display.sh
source scripts/lib/build.sh

auto=0 slow=0
for arg in "$@"; do
  case "$arg" in
    --auto) auto=1 ;;
    --slow) slow=1 ;;
    *) echo "usage: scripts/demo.sh [--auto] [--slow]" >&2; exit 2 ;;
  esac
done

scripts/bootstrap.sh
locked_build ci build TamsaUpdate_signed package_fetch delta_apply sample_product render_layout

step() { printf '[%6.1f s] %s\n' "$(echo "$(date +%s.%N) - $started" | bc)" "$*"; }
# Another demo or test on this machine never counts as a running updater.
export TAMSA_INSTANCE_SCOPE="demo-$$"
started=$(date +%s.%N)
scratch_dir work tamsa-demo
shots="$root/build/demo"
mkdir -p "$shots"

# The display: the user's, unless there is none or the demo clicks by itself.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1 || [ "$auto" = 1 ]; then
  [ "$auto" = 1 ] || echo "No display here: the demo runs on a private one and clicks through by itself."
  auto=1
  start_private_display --window-manager >/dev/null
  step "private display $DISPLAY with openbox"
fi

# The product's folder: the sample product, its version file, and what the
# installer starts afterwards (the product again, now at the new version).
product="$work/product"
mkdir -p "$product"
cp build/sample_product build/signed/TamsaUpdate "$product/"
echo 1.0.0 > "$product/version.txt"
cat > "$product/restart.sh" <<EOF
#!/bin/sh
exec "$product/sample_product" --no-updater --version=\$(cat "$product/version.txt") --record="$work/new-product.record"
EOF
chmod +x "$product/restart.sh"

size=$((64 * 1024 * 1024))
installer=$(tools/sample_release/make_release.sh --out "$work/release" --product-dir "$product" \
  --version 2.0.0 --from 1.0.0 --size "$size" | sed -n 's/^package=//p')
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# serve_tree [--rate N]: nginx over the tree on $port in the background, listening when it returns.
serve_tree() {
  tools/publish/serve --root "$work/tree" --prefix "$work/nginx" --port "$port" "$@" \
    > /dev/null 2>> "$work/service.log" &
  service_pid=$!
  stop_at_exit "$service_pid"
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nginx did not start:"; cat "$work/service.log" "$work/nginx/error.log" 2>/dev/null; exit 1
}
# The tree is served while publish runs: it checks the copy served at --base-url.
serve_tree
tools/publish/publish --root "$work/tree" --installer "$installer" --version 2.0.0 --min-ver 1.0.0 \
  --product SampleProduct --channel sample --type 2 --base-url "http://127.0.0.1:$port" \
  --secret-key tools/sample_release/demo_release.key --public-key tools/sample_release/demo_release.pub \
  < /dev/null > "$work/publish.out"
sed 's/^/           /' "$work/publish.out"
digest=$(sed -n 's/^  md5 *//p' "$work/publish.out")
signing_key=$(sed -n 's/^  signed *key \([0-9A-F]*\),.*/\1/p' "$work/publish.out")
if [ "$slow" = 1 ]; then
  stop_process "$service_pid"
  serve_tree --rate $((2 * 1024 * 1024))
fi
printf '[UPDATE]\nhost=127.0.0.1:%s\n' "$port" > "$product/update.ini"
step "nginx on http://127.0.0.1:$port serves the published tree: 2.0.0 ($((size / 1048576)) MiB, md5 $digest, signed with key $signing_key)$([ "$slow" = 1 ] && echo ', 2 MiB/s')"

wait_window() {  # class, seconds
  local i
  for i in $(seq $(($2 * 20))); do
    xdotool search --onlyvisible --class "$1" 2>/dev/null | head -1 && return 0
    sleep 0.05
  done
  return 1
}
click_control() {  # window, layout, control name
  local rect x y
  rect=$(build/render_layout "skin/$2" /dev/null --rects | awk -v n="$3" '$3 == n { print $4 }')
  IFS=, read -r l t r b <<< "$rect"
  x=$(((l + r) / 2)) y=$(((t + b) / 2))
  xdotool mousemove --window "$1" "$x" "$y" click 1
}

shot() {  # window, png
  xwd -silent -id "$1" 2>/dev/null | convert xwd:- "$2" 2>/dev/null
}

# One update as a user sees it: the product at $running starts the updater,
# OK is clicked (or left to the user), the package arrives and the installer
# brings the product back at the new version. Sets hint_after, install_after,
# verified and moved.
update_round() {
  running=$1 clicked="" shown=0 shown_at=""
  # The product starts the updater beside itself, as a product team would.
  (cd "$product" && exec ./sample_product --version="$running" --prod=SampleProduct --channel=sample \
    --url="http://127.0.0.1:$port/downLoad.html" --record="$work/product.record") \
    > "$work/product.out" 2> "$work/updater.log" &
  product_pid=$!
  stop_at_exit "$product_pid"
  for _ in $(seq 100); do grep -q '^window ' "$work/product.out" && break; sleep 0.05; done
  step "sample product $running is up, window id $(sed -n 's/^window //p' "$work/product.out"); it started TamsaUpdate"
  launched=$(date +%s.%N)

  hint=$(wait_window CHintUpdateWnd 10) || { echo "no hint window appeared; log:"; cat "$work/updater.log"; exit 1; }
  hint_after=$(printf '%.2f' "$(echo "$(date +%s.%N) - $launched" | bc)")
  step "hint window is up (window $hint): \"a new version is available\""
  if [ "$auto" = 1 ]; then
    sleep 0.3
    [ "$running" = 1.0.0 ] && shot "$hint" "$shots/hint_window.png" && step "screenshot: build/demo/hint_window.png"
    step "clicking OK"
    clicked=$(date +%s.%N)
    click_control "$hint" HintUpdateWnd.xml okbtn
  else
    step "your turn: click OK in the hint window to update (or close/cancel to decline)"
  fi

  # Until the product is closed for the update, or the updater ends without
  # one (the person declined or stopped it).
  progress=""
  while kill -0 "$product_pid" 2>/dev/null && ! grep -q '^updater exited' "$work/product.record" 2>/dev/null; do
    if [ -z "$progress" ]; then
      progress=$(xdotool search --onlyvisible --class CUpdateWnd 2>/dev/null | head -1 || true)
      if [ -n "$progress" ]; then
        step "progress window is up (window $progress): downloading in four ranges"
        if [ "$auto" = 1 ]; then
          sleep 0.05
          [ "$running" = 1.0.0 ] && shot "$progress" "$shots/update_window.png" &&
            step "screenshot: build/demo/update_window.png"
        fi
      fi
    fi
    if [ -n "$progress" ]; then
      # The four part files grow beside the program; shown about once a second.
      held=$(cat "$product"/TamsaUpdate.download_*-[0-3] 2>/dev/null | wc -c || true)
      now=$(date +%s)
      if [ "${held:-0}" -gt "${shown:-0}" ] && [ "$now" != "${shown_at:-}" ]; then
        step "downloaded $((held / 1048576)) of $((size / 1048576)) MiB"
        shown=$held shown_at=$now
      fi
    fi
    sleep 0.1
  done
  moved=$(sed -n 's/^\[TamsaUpdate\]: delta from [0-9a-f]*: \([0-9]*\) of [0-9]* bytes.*/\1/p' "$work/updater.log")
  [ -n "$moved" ] && step "a delta from the package placed last gave the package: $moved bytes moved"
  if grep -q '^updater exited' "$work/product.record" 2>/dev/null; then
    step "the updater ended without installing ($(grep '^updater exited' "$work/product.record"))"
  else
    step "the product received its quit message and closed"
  fi
  for _ in $(seq 1000); do [ -s "$product/install.log" ] && break; sleep 0.01; done
  install_after=$(printf '%.2f' "$(echo "$(date +%s.%N) - ${clicked:-$launched}" | bc)")
  verified=$(sed -n 's/^\[TamsaUpdate\]: package signature verified, key \([0-9A-F]*\).*/\1/p' "$work/updater.log")
  refused=$(sed -n 's/^\[TamsaUpdate\]: package signature refused \(.*\)/\1/p' "$work/updater.log")
  [ -n "$verified" ] && step "the updater verified the package's signature with key $verified"
  [ -n "$refused" ] && step "the updater refused the package's signature: $refused"
  if [ -s "$product/install.log" ]; then
    step "installer ran: $(tail -1 "$product/install.log")"
  fi
  sleep 1
  new=$(xdotool search --onlyvisible --name "Sample product" 2>/dev/null | head -1 || true)
  [ -n "$new" ] && step "the sample product is back at version $(cat "$product/version.txt")"

}

update_round 1.0.0
first_log=$(cat "$work/updater.log")
first_after=$install_after first_hint_after=$hint_after first_verified=$verified
package=$(ls "$product"/sample-setup-2.0.0.sh 2>/dev/null | head -1 || true)
got=$([ -n "$package" ] && md5sum "$package" | cut -d' ' -f1 || echo none)

# The next release changes a few MiB of the package: published with a delta
# from 2.0.0, which the product now runs.
installer2=$(tools/sample_release/make_release.sh --out "$work/release" --product-dir "$product" \
  --version 2.1.0 --from 2.0.0 --size "$size" --next-of "$installer" | sed -n 's/^package=//p')
tools/publish/publish --root "$work/tree" --installer "$installer2" --version 2.1.0 --min-ver 1.0.0 \
  --product SampleProduct --channel sample --type 2 --base-url "http://127.0.0.1:$port" \
  --secret-key tools/sample_release/demo_release.key --public-key tools/sample_release/demo_release.pub \
  > "$work/publish2.out"
sed 's/^/           /' "$work/publish2.out"
step "2.1.0 published beside 2.0.0, with a delta from it"
pkill -f "$product/sample_product" 2>/dev/null || true
sleep 0.5
rm -f "$work/product.record"
update_round "$(cat "$product/version.txt")"

elapsed=$(echo "$(date +%s.%N) - $started" | bc)
echo
echo "Summary: the sample product ran version 1.0.0 and now has version $(cat "$product/version.txt")."
echo "  1.0.0 to 2.0.0: the updater found 2.0.0 on http://127.0.0.1:$port, downloaded the" \
  "$((size / 1048576)) MiB package (digest $got, announced $digest; signature verified with key" \
  "${first_verified:-none}), asked the product to quit and started the installer, which" \
  "$(grep -q 'installed 2.0.0' "$product/install.log" 2>/dev/null && echo "installed 2.0.0" || echo "did not run")" \
  "(the hint window came up ${first_hint_after} s after the start, the installer ran ${first_after} s after OK)."
echo "  2.0.0 to 2.1.0: $([ -n "$moved" ] && echo "a delta from the 2.0.0 package moved $moved bytes" \
  "($(awk -v a="${moved:-0}" -v b="$size" 'BEGIN { printf "%.1f", 100 * a / b }') % of the $((size / 1048576)) MiB package)" ||
  echo "no delta was used; the full package moved"); signature verified with key ${verified:-none};" \
  "the installer $(grep -q 'installed 2.1.0' "$product/install.log" 2>/dev/null && echo "installed 2.1.0" || echo "did not run")" \
  "${install_after} s after OK. The whole demo took $(printf '%.1f' "$elapsed") s."
for round in first second; do
  echo "The updater's log ($round run):"
  if [ "$round" = first ]; then log=$first_log; else log=$(cat "$work/updater.log"); fi
  grep -E '^(\[TamsaUpdate|TamsaUpdater|\[Updater\])' <<<"$log" | sed 's/^/   /'
  echo "   (and $(grep -cvE '^(\[TamsaUpdate|TamsaUpdater|\[Updater\])' <<<"$log") lines of libcurl's transfer trace)"
done
grep -q 'installed 2.1.0' "$product/install.log" && [ -n "$moved" ]
