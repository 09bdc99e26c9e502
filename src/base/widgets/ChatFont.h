#pragma once

#include <QString>

// The face the chat text is shown in for a fontFace setting: the face itself
// when this system has it (letter case ignored), else the desktop's default
// face. The default setting, "MS Sans Serif", is missing on most Linux
// desktops and so shows in the desktop's face.
QString ChatFontFamily(const QString& face);
// True when this system has the face.
bool HasFontFamily(const QString& face);
