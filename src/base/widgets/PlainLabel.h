#pragma once

class QLabel;
class QString;

// A label for what a peer sent: shown as it stands, never read as markup,
// selectable so it can be copied. `name` becomes the object name (tests find
// the label by it).
QLabel* PlainLabel(const QString& text, const char* name = nullptr);
