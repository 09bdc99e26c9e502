#pragma once

#include <QString>

class SettingsStore;

// Where Save As of a received file opens: the folder a file was last saved
// in, while it is there; else the user's Downloads folder (XDG_DOWNLOAD_DIR
// of user-dirs.dirs, ~/Downloads by default), when there is one; else home.
QString SaveAsStartFolder(const SettingsStore& settings);
// Remembers the folder of a path chosen in Save As.
void RememberSaveFolder(SettingsStore& settings, const QString& chosenPath);
