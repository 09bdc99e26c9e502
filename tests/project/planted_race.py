#!/usr/bin/env python3
"""Plants unlocked accesses and checks that Clang's thread-safety analysis,
with the flags the Clang build of every library uses (-Wthread-safety
-Werror), refuses them, and takes the same code with its locks.

Usage: planted_race.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

build_dir = sys.argv[1]
clang = shutil.which("clang++")
if not clang:
    print("clang++ is not installed (scripts/deps.sh installs it)")
    sys.exit(1)
include = os.path.join(build_dir, "include", "parlino_base")

PRELUDE = """
#include "base/threads/LockedObjectList.h"
#include "base/threads/ThreadSafety.h"

struct Counter {
    Mutex lock;
    int value GUARDED_BY(lock) = 0;
};
struct Item {};
"""

# (what is planted, the code, the analysis's complaint or None when it must compile)
cases = [
    ("a guarded value read and written with its lock",
     "void bump(Counter& c) { MutexLock held(c.lock); ++c.value; }", None),
    ("a guarded value written without its lock",
     "void bump(Counter& c) { ++c.value; }", "requires holding mutex 'c.lock'"),
    ("a guarded value read after its lock was let go",
     "int peek(Counter& c) { MutexLock held(c.lock); held.unlock(); return c.value; }",
     "requires holding mutex 'c.lock'"),
    ("a lock of one thread taken twice",
     "void twice(Counter& c) { MutexLock a(c.lock); MutexLock b(c.lock); }", "already held"),
    ("a walk of a locked list that holds it",
     "int walk(LockedObjectList<Item>& l) { const ListLock held(l); return int(l.items().size()); }", None),
    ("a walk of a locked list that does not hold it",
     "int walk(LockedObjectList<Item>& l) { return int(l.items().size()); }", "requires holding mutex"),
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    for what, code, complaint in cases:
        planted = os.path.join(tmp, "Planted.cpp")
        with open(planted, "w") as f:
            f.write(PRELUDE + code + "\n")
        r = subprocess.run([clang, "-std=c++20", "-fsyntax-only", "-Wthread-safety", "-Werror", "-I", include, planted],
                           capture_output=True, text=True)
        if complaint is None and r.returncode != 0:
            failures.append(f"{what}: refused\n{r.stderr}")
        elif complaint is not None and r.returncode == 0:
            failures.append(f"{what}: compiled")
        elif complaint is not None and complaint not in r.stderr:
            failures.append(f"{what}: refused, but not for the lock ({complaint!r} missing)\n{r.stderr}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("every planted unlocked access fails the thread-safety build")
