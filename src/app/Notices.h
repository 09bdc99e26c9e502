#pragma once

#include <QString>

class QObject;

// The one way notices reach the user. A message box (owner null: the main
// window) returning the user's answer; under Do Not Disturb a red "Alert:" line
// in the group chat view instead, answered as OK without asking. Safe from
// worker threads: the box is shown by the UI thread while the caller waits,
// and once shutdown has begun a worker's notice is answered at once.
int ShowNotice(QObject* owner, const QString& text, const QString& caption, unsigned type);

// A box without owner, caption "Parlino" and an OK button, with the text of a
// numbered string.
void ShowResourceMessage(int id);
