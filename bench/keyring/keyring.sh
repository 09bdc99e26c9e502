#!/usr/bin/env bash
# The keyring's share of the program's idle memory and the time of its first
# secret read, on a private Xvfb display and D-Bus session:
#   bench/keyring/keyring.sh [BUILD_DIR] [unlocked|on-demand] [RUNS]
# unlocked: a keyring daemon started and unlocked beforehand, as at a user's
# desk (no prompt); on-demand: the bus starts the daemon at the first request,
# as in scripts/bench, and with no collection yet it shows a prompt to create
# one, which no one answers here.
# Prints bench/startup/resident_by_library.sh for the program against the bare
# window, then (unlocked only) RUNS processes' first and later secret reads
# (bench_secret_read).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build-bench}" && pwd)
MODE=${2:-unlocked}
RUNS=${3:-5}
case $MODE in unlocked | on-demand) ;; *) echo "keyring.sh: mode unlocked or on-demand" >&2; exit 2 ;; esac
if [ -z "${PARLINO_KEYRING_BENCH_SESSION:-}" ]; then
  work=$(mktemp -d)
  xvfb=
  cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
  }
  trap cleanup EXIT
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  mkdir -p "$work/home/run" && chmod 700 "$work/home/run"
  status=0
  HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/home/run \
    DISPLAY=:$(cat "$work/display") PARLINO_KEYRING_BENCH_SESSION=1 \
    dbus-run-session -- "$0" "$BUILD" "$MODE" "$RUNS" || status=$?
  exit $status
fi

keyring=
if [ "$MODE" = unlocked ]; then
  printf %s parlino-bench | gnome-keyring-daemon --unlock --components=secrets >"$HOME/keyring.env"
  keyring=$(sed -n 's/^GNOME_KEYRING_PID=//p' "$HOME/keyring.env")
  trap '[ -n "$keyring" ] && kill -TERM "$keyring" 2>/dev/null' EXIT
fi
echo "keyring: $MODE; $(uptime)"
# On a loopback address, so that the program asks no router of this machine's network.
"$ROOT/bench/startup/resident_by_library.sh" --runs "$RUNS" --at 3 "$BUILD/bin/parlino --listen-address 127.0.0.90" \
  "$BUILD/bin/bench_bare_window"
# Behind an unanswered prompt every read waits for the time limit: timed only
# with a keyring that answers.
if [ "$MODE" = unlocked ]; then
  for _ in $(seq "$RUNS"); do
    "$BUILD/bin/bench_secret_read" --reads 20 || true
  done
fi
