#pragma once

#include <QString>
#include <QStringList>

// The parts of the program that pull in large libraries nothing before the
// first window needs (the sound backend, TLS) are small module libraries of
// our own, loaded on first use. Each exports one C function that hands out
// its interface (see base/modules/). The keyring's stack (GLib, libsecret),
// which could never be unloaded, runs in a helper program instead
// (parlino-keyring, see base/KeyringClient.h), found in the same folders.
//
// A module is looked for in $PARLINO_MODULE_DIR when that is set (the tests
// set it), beside the executable (the build tree), then in the installed
// module folder (<libdir>/parlino), relative to the executable first. A
// loaded module stays loaded.
namespace Modules {

// The folders searched, in order.
QStringList searchPath();

// The path of the helper program `name` (an executable file) in the first
// folder of the search path that holds one; empty when none does.
QString findProgram(const char* name);

// The address of the exported function `entry` of module `name`
// ("parlino-sound" is the file parlino-sound.so); null when no module of
// that name loads or it lacks the function, which is said once on the log.
// Safe to call from any thread.
void* resolve(const char* name, const char* entry);

template <typename Function>
Function resolveFunction(const char* name, const char* entry)
{
    return reinterpret_cast<Function>(resolve(name, entry));
}

}  // namespace Modules
