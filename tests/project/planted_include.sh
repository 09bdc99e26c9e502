#!/bin/sh
# The layering check must fail on a wrong include and name it, and pass on a
# tree whose includes go one way.
set -u
check="$1/scripts/check-layering"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/base" "$tree/chat" "$tree/contacts/widgets" "$tree/app"
printf '#include "base/Leaf.h"\n' > "$tree/chat/Engine.cpp"
printf '#pragma once\n#include <QString>\n' > "$tree/base/Leaf.h"
printf '#include "chat/Engine.h"\n#include "base/Leaf.h"\n' > "$tree/contacts/widgets/List.cpp"
printf '#include "contacts/widgets/List.h"\n' > "$tree/app/App.cpp"
if ! "$check" "$tree" >/dev/null 2>&1; then
  echo "a tree that goes one way was refused"; exit 1
fi
printf '#include "app/App.h"\n' >> "$tree/base/Leaf.h"
out=$("$check" "$tree" 2>&1) && { echo "a leaf that includes the application object passed"; exit 1; }
echo "$out" | grep -q 'base/Leaf.h: includes "app/App.h"' || { echo "the message does not name the file and include: $out"; exit 1; }
sed -i '$d' "$tree/base/Leaf.h"
printf '#include "contacts/widgets/List.h"\n' >> "$tree/chat/Engine.cpp"
out=$("$check" "$tree" 2>&1) && { echo "a core file that includes widgets of a higher layer passed"; exit 1; }
echo "$out" | grep -q 'chat/Engine.cpp: includes "contacts/widgets/List.h"' || { echo "unexpected message: $out"; exit 1; }
echo "the layering check refuses what it must"
