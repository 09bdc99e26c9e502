#!/usr/bin/env bash
# Where a program's idle resident memory sits, against a floor: both run in
# turn from a fresh profile, and at SECONDS after the start the resident size
# of each mapping of /proc/PID/smaps is summed by file (libraries by name,
# [heap], [anon] for anonymous memory). Prints the median of the runs for each
# file, the largest differences first, and the median totals; what the
# program's children (its keyring helper) hold then is given apart.
# Run it on a display and a D-Bus session bus (bench/keyring/keyring.sh does):
#   resident_by_library.sh [--runs N] [--at SECONDS] PROGRAM FLOOR
set -euo pipefail
runs=5
at=3
while [ $# -gt 2 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --at) at=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { echo "usage: resident_by_library.sh [--runs N] [--at SECONDS] PROGRAM FLOOR" >&2; exit 2; }
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Resident KiB by mapping of one process, "name<TAB>KiB" lines.
by_mapping() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anon]"; sub(/.*\//, "", name); next }
       /^Rss:/ { rss[name] += $2 }
       END { for (n in rss) printf "%s\t%d\n", n, rss[n] }' "/proc/$1/smaps" 2>/dev/null || true
}

# One run of a command: its mappings into $2, its children's total into $3.
run_once() {
  local command=$1 out=$2 children=$3 home
  home=$(mktemp -d "$work/home.XXXXXX")
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    QT_QPA_PLATFORM=xcb $command >/dev/null 2>&1 &
  pid=$!
  sleep "$at"
  by_mapping "$pid" >"$out"
  local total=0 child
  for child in $(pgrep -P "$pid" || true); do
    total=$((total + $(awk '/^Rss:/ { s += $2 } END { print s + 0 }' "/proc/$child/smaps" 2>/dev/null || echo 0)))
  done
  echo "$total" >"$children"
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  rm -rf "$home"
}

for i in $(seq "$runs"); do
  run_once "$1" "$work/a.$i" "$work/ac.$i"
  run_once "$2" "$work/b.$i" "$work/bc.$i"
done

# Medians by mapping name over the runs (a name missing from a run counts 0).
awk -F'\t' -v runs="$runs" -v totals="$work/totals" '
  function median(side, n,    i, j, t, v) {
    for (i = 1; i <= runs; ++i) v[i] = (side SUBSEP n SUBSEP i) in kib ? kib[side, n, i] : 0
    for (i = 1; i <= runs; ++i) for (j = i + 1; j <= runs; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return runs % 2 ? v[(runs + 1) / 2] : (v[runs / 2] + v[runs / 2 + 1]) / 2
  }
  FNR == 1 { split(FILENAME, parts, "/"); file = parts[length(parts)]; split(file, fr, "."); side = fr[1]; r = fr[2] }
  side == "ac" || side == "bc" { kib[side, "children", r] = $1; next }
  { kib[side, $1, r] = $2; names[$1] = 1; total[side, r] += $2 }
  END {
    for (r = 1; r <= runs; ++r) { kib["a", "#total", r] = total["a", r]; kib["b", "#total", r] = total["b", r] }
    for (n in names) { a = median("a", n); b = median("b", n); if (a - b > 64 || b - a > 64) printf "%s\t%d\t%d\t%d\n", n, a, b, a - b }
    printf "total\t%d\t%d\t%d\n", median("a", "#total"), median("b", "#total"), median("a", "#total") - median("b", "#total") >totals
    printf "children (helpers)\t%d\t%d\t%d\n", median("ac", "children"), median("bc", "children"), median("ac", "children") - median("bc", "children") >totals
  }' "$work"/a.* "$work"/b.* "$work"/ac.* "$work"/bc.* |
  sort -t$'\t' -k4,4nr >"$work/rows"
printf 'resident KiB at %s s, median of %s runs: mapping, program, floor, difference (over 64 KiB)\n' "$at" "$runs"
cat "$work/rows" "$work/totals" | awk -F'\t' '{ printf "  %-40s %8d %8d %+8d\n", $1, $2, $3, $4 }'
