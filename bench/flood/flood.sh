#!/usr/bin/env bash
# Starts the real program at an address of its own, with its event-loop
# probe, floods it with bench_flood and stops it again. With Xvfb and xdotool
# at hand the program runs on a private X display, where another program
# keeps a chat with it while the flood runs (bench_flood --chat-program);
# without them it runs offscreen and the chat is not checked.
# Run it in a private network namespace, as the flood takes the fixed ports:
#   /work/wt/netns-run bench/flood/flood.sh [build-dir] [bench_flood options...]
# PARLINO_FLOOD_BENCH names another bench program to run against it the same
# way (bench_hostile_lines).
set -euo pipefail
# A desktop session's keyring, as the program finds at a user's desk: without
# one its first start would tell the user where its key went, in a box that
# nobody here closes.
if [ -z "${PARLINO_FLOOD_SESSION:-}" ]; then
  export PARLINO_FLOOD_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
BUILD=${1:-build}
[ $# -gt 0 ] && shift
ADDR=127.0.0.91
home=$(mktemp -d)
pid=
keyring=
xvfb=
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$keyring" ] && kill -TERM "$keyring" 2>/dev/null
  [ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/config/TavrinSystems" "$home/run"
chmod 700 "$home/run"
printf '[Version%%201.0]\nEmailAddress=flood-target@example.org\nNickName=Target\nuseDirectory=0\nloggingOn=1\n' \
  >"$home/config/TavrinSystems/Kibbit.ini"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
  QT_QPA_PLATFORM=offscreen
chat=()
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  # Xvfb writes its display's number once it takes clients.
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
  xvfb=$!
  for ((waited = 0; waited < 200; waited++)); do [ -s "$home/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$home/display")" QT_QPA_PLATFORM=xcb
  # The desktop notifications' daemon, started by the session bus, shows on it too.
  dbus-update-activation-environment DISPLAY
  chat=(--chat-program "$BUILD/bin/parlino" --target-logs "$home/data/Parlino/Logs")
fi
printf %s parlino-flood | gnome-keyring-daemon --unlock --components=secrets >"$home/keyring.env"
keyring=$(sed -n 's/^GNOME_KEYRING_PID=//p' "$home/keyring.env")

PARLINO_EVENT_LOOP_PROBE="$home/probe.txt" "$BUILD/bin/parlino" --listen-address "$ADDR" 2>"$home/stderr" &
pid=$!
for ((waited = 0; ; waited++)); do
  (exec 3<>/dev/tcp/$ADDR/18234) 2>/dev/null && break
  if [ $waited -ge 600 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "flood.sh: the program does not listen on $ADDR:18234" >&2
    cat "$home/stderr" >&2
    exit 1
  fi
  sleep 0.05
done
sleep 2
ls -l /proc/$pid/fd | awk 'NR > 1 {print $NF}' | sort >"$home/fds-before"
status=0
"$BUILD/bin/${PARLINO_FLOOD_BENCH:-bench_flood}" --pid "$pid" --probe "$home/probe.txt" --host "$ADDR" "${chat[@]}" "$@" || status=$?
# What the program holds open after the flood that it did not before.
ls -l /proc/$pid/fd | awk 'NR > 1 {print $NF}' | sort >"$home/fds-after"
comm -13 "$home/fds-before" "$home/fds-after" | sed 's/^/left open: /'
if command -v ss >/dev/null; then ss -tanp 2>/dev/null | grep "pid=$pid," | grep -v LISTEN | sed 's/^/  /' || true; fi
exit $status
