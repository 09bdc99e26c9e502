#!/bin/sh
# The libraries the modules and the keyring helper hold stay out of the
# program's start-up: its own link (with everything that pulls in) names none
# of them, each module sits beside the program to be loaded on first use, and
# the keyring helper beside it, executable. The program links no part of the
# keyring's stack (libgcrypt aside, which Qt Core brings through systemd)
# at all: that runs in the helper only.
# Usage: startup_libraries.sh PROGRAM
set -u
program="$1"
dir=$(dirname "$program")
status=0
linked=$(ldd "$program") || { echo "ldd failed on $program"; exit 1; }
for library in libQt6Multimedia libqt6keychain libsecret-1 libgio-2.0 libssl libcrypto libQt6Svg; do
  if echo "$linked" | grep -q "^[[:space:]]*$library\."; then
    echo "$program loads $library at start-up"
    status=1
  fi
done
for module in parlino-sound parlino-tls; do
  [ -f "$dir/$module.so" ] || { echo "no $module.so beside $program"; status=1; }
done
[ -x "$dir/parlino-keyring" ] || { echo "no keyring helper parlino-keyring beside $program"; status=1; }
# The helper does hold the keyring's stack, so the check above looks at the
# right names.
ldd "$dir/parlino-keyring" | grep -q "^[[:space:]]*libqt6keychain\." ||
  { echo "parlino-keyring does not link QtKeychain"; status=1; }
exit $status
