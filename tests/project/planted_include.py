#!/usr/bin/env python3
"""Plants includes against the layers and checks that they fail.

The compiler: a file compiled with the flags of one layer's own source finds
the headers of the layers that layer may use, and no others, in either
spelling. scripts/check-layering: an include named relative to the file, or
one that climbs with "..", fails the check the build runs first.

Usage: planted_include.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

source_dir, build_dir = sys.argv[1], sys.argv[2]
failures = []

with open(os.path.join(build_dir, "compile_commands.json")) as f:
    commands = {os.path.normpath(e["file"]): e for e in json.load(f)}


def compiles(layer_source, text):
    """Compiles text as a file of the library that layer_source belongs to."""
    entry = commands[os.path.join(source_dir, "src", layer_source)]
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    with tempfile.TemporaryDirectory() as tmp:
        planted = os.path.join(tmp, "Planted.cpp")
        with open(planted, "w") as f:
            f.write(text + "\nint plantedFunction() { return 0; }\n")
        out = []
        skip = False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if a in ("-c", "-MD", "-MMD") or os.path.normpath(a) == os.path.normpath(entry["file"]):
                continue
            out.append(a)
        # A compiler launcher (ccache) is not needed to find headers.
        if os.path.basename(out[0]) == "ccache":
            out = out[1:]
        out += ["-fsyntax-only", planted]
        r = subprocess.run(out, cwd=entry["directory"], capture_output=True, text=True)
        return r.returncode == 0, r.stderr


# (a source of the layer, the include, whether it must compile)
cases = [
    ("base/text/ByteText.cpp", '#include "base/text/Strings.h"', True),
    ("base/text/ByteText.cpp", '#include "chat/ChatSocket.h"', False),
    ("base/text/ByteText.cpp", "#include <chat/ChatSocket.h>", False),
    ("base/text/ByteText.cpp", '#include "app/KibbitApp.h"', False),
    ("base/text/ByteText.cpp", '#include "base/widgets/Commands.h"', False),
    ("chat/ChatEngine.cpp", '#include "security/SecureLink.h"', True),
    ("chat/ChatEngine.cpp", '#include "chat/widgets/ChatRequestDlg.h"', False),
    ("chat/ChatEngine.cpp", "#include <contacts/KibbitDoc.h>", False),
    ("chat/ChatEngine.cpp", "#include <QWidget>", False),
    ("contacts/ListFile.cpp", '#include "chat/ChatSocket.h"', True),
    # chat uses security in its sources only: a layer above chat does not see it.
    ("contacts/ListFile.cpp", '#include "security/SecureLink.h"', False),
    ("directory/DirectoryQueue.cpp", "#include <chat/ChatEngine.h>", False),
]
for source, include, must in cases:
    ok, err = compiles(source, include)
    if ok != must:
        what = "does not compile" if must else "compiles"
        failures.append(f"{include} in the library of src/{source} {what}\n{err}")
    elif not must and "No such file" not in err and "file not found" not in err:
        failures.append(f"{include} in the library of src/{source} fails, but not for want of the header:\n{err}")

# The check of what the compiler finds without the include folders.
check = os.path.join(source_dir, "scripts", "check-layering")


def check_tree(files):
    with tempfile.TemporaryDirectory() as tree:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "w") as f:
                f.write(text)
        r = subprocess.run([check, tree], capture_output=True, text=True)
        return r.returncode == 0, r.stdout + r.stderr


sound = {
    "base/text/Leaf.h": "#pragma once\n#include <QString>\n",
    "chat/Engine.h": '#pragma once\n#include "base/text/Leaf.h"\n',
    "chat/widgets/Dlg.h": '#pragma once\n#include "chat/Engine.h"\n',
    "directory/wire/Wire.h": "#pragma once\n",
    "directory/wire/Wire.cpp": '#include "Wire.h"\n',
}
ok, out = check_tree(sound)
if not ok:
    failures.append(f"a tree whose includes name their layers was refused:\n{out}")
planted = [
    ("base/text/Leaf.h", '#include "../../chat/Engine.h"', 'base/text/Leaf.h: includes "../../chat/Engine.h"'),
    ("chat/Engine.h", '#include "widgets/Dlg.h"', 'chat/Engine.h: includes "widgets/Dlg.h"'),
    ("chat/Engine.h", "#include <../chat/widgets/Dlg.h>", "chat/Engine.h: includes <../chat/widgets/Dlg.h>"),
    ("chat/Engine.h", '# include "../chat/widgets/Dlg.h"', 'chat/Engine.h: includes "../chat/widgets/Dlg.h"'),
]
for path, line, message in planted:
    tree = dict(sound)
    tree[path] = tree[path] + line + "\n"
    ok, out = check_tree(tree)
    if ok:
        failures.append(f"{line} in {path} passed the check")
    elif message not in out:
        failures.append(f"the check does not name {message}:\n{out}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("every planted include against the layers fails")
