#!/bin/sh
# The libraries the modules hold stay out of the program's start-up: its own
# link (with everything that pulls in) names none of them, and each module
# sits beside the program to be loaded on first use.
# Usage: startup_libraries.sh PROGRAM
set -u
program="$1"
dir=$(dirname "$program")
status=0
linked=$(ldd "$program") || { echo "ldd failed on $program"; exit 1; }
for library in libQt6Multimedia libqt6keychain libsecret-1 libssl libcrypto libQt6Svg; do
  if echo "$linked" | grep -q "^[[:space:]]*$library\."; then
    echo "$program loads $library at start-up"
    status=1
  fi
done
for module in parlino-keyring parlino-sound parlino-tls; do
  [ -f "$dir/$module.so" ] || { echo "no $module.so beside $program"; status=1; }
done
exit $status
