#!/usr/bin/env bash
# Start-up time (process start until the chat port accepts, i.e. the event
# loop runs) and idle resident memory of the real program, offscreen.
# Usage: bench/startup/startup.sh [build-dir] [runs]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-10}
BIN="$BUILD/bin/parlino"
ADDR=127.0.0.90
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/TavrinSystems"
printf '[Version%%201.0]\nEmailAddress=bench@example.org\n' > "$home/config/TavrinSystems/Kibbit.ini"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" QT_QPA_PLATFORM=offscreen

times=()
for _ in $(seq "$RUNS"); do
  start=$(date +%s%N)
  "$BIN" --listen-address "$ADDR" 2>/dev/null &
  pid=$!
  until (exec 3<>/dev/tcp/$ADDR/18234) 2>/dev/null; do sleep 0.005; done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
  sleep 2
  rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
  kill -TERM $pid; wait $pid || true
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(echo "$sorted" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "start-up to event loop: median ${median} ms over $RUNS runs (min $(echo "$sorted" | head -1), max $(echo "$sorted" | tail -1))"
echo "resident memory idle (last run, 2 s after start): ${rss} KiB"
