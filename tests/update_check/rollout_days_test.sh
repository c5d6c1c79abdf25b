#!/usr/bin/env bash
# Checks the rollout simulation: what it refuses, and that the share it
# prints grows day by day to every machine at the rollout's end.
#   rollout_days_test.sh PATH_TO_rollout_days
set -u
tool=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Each line: the arguments that must be refused with the usage line.
while read -r args; do
  # shellcheck disable=SC2086
  if "$tool" $args >/dev/null 2>"${TMPDIR:-/tmp}/rollout_days_err.$$"; then
    fail "accepted: $args"
  elif ! grep -q '^usage: rollout_days' "${TMPDIR:-/tmp}/rollout_days_err.$$"; then
    fail "no usage line for: $args"
  fi
done <<'CASES'
--help
--days
--days x
--days 7x
--days 0
--days 3651
--machines 0
--machines -5
--machines 10000001
--machines 99999999999999999999
--bogus 3
--seed 1 --days
CASES
rm -f "${TMPDIR:-/tmp}/rollout_days_err.$$"

# A 4-day rollout over 2000 machines: the share so far never falls, is
# partial on the first days and whole from day 4 on.
table=$("$tool" --machines 2000 --days 4 --seed 7) || fail "a sound run failed"
echo "$table"
echo "$table" | awk '
  NR == 1 { next }
  { so_far[$1] = $4 }
  END {
    bad = 0
    for (d = 1; d <= 5; d++) if (so_far[d] < so_far[d - 1]) { print "falls on day " d; bad = 1 }
    if (!(so_far[0] > 0 && so_far[0] < 0.25)) { print "day 0: " so_far[0]; bad = 1 }
    if (!(so_far[2] > 0.4 && so_far[2] < 0.75)) { print "day 2: " so_far[2]; bad = 1 }
    if (so_far[4] != 1 || so_far[5] != 1) { print "not every machine by day 4"; bad = 1 }
    exit bad
  }' || fail "the shares offered are not a rollout over 4 days"

[ "$failures" -eq 0 ] && echo "rollout_days: all checks passed"
exit $((failures > 0))
