#!/usr/bin/env bash
# The window's share of one processor core over a whole show, measured on
# an Xvfb server of its own (where the processor does all the drawing):
# user + system time of the farewell program divided by its wall time,
# start-up included, the median of RUNS runs. Prints one Markdown table row.
#
#   bench/window_cpu.sh [FAREWELL [RUNS]]   (default build/farewell, 5 runs)
set -euo pipefail
bin=${1:-build/farewell}
runs=${2:-5}
if ! command -v Xvfb >/dev/null; then
  echo "| window: processor time over a whole show | (Xvfb not installed) |"
  exit 0
fi
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=$(tr -d '\n' <"$work/display")

TIMEFORMAT='%R %U %S'
for _ in $(seq "$runs"); do
  { time DISPLAY=":$display" FAREWELL_DISPLAY=window "$bin" >/dev/null 2>&1; } 2>>"$work/times"
done
share=$(awk '{ print 100 * ($2 + $3) / $1 }' "$work/times" | sort -n |
  awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] }')
wall=$(awk '{ print $1 }' "$work/times" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "| window: processor time over a whole show | ${share} % of one core (median of ${runs}, ${wall} s runs) |"
