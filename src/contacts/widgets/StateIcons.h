#pragma once

#include <QIcon>
#include <QImage>

// The six pictures of a contact's display state, drawn by the program at the
// two sizes the list uses (32 pixels for large icons, 16 for the others):
// a red figure while the person is offline, a green one while online, with a
// question-mark bubble while a chat is requested (1, 4) and with greeting
// bubbles while a chat connection is open (2, 5). Transparent background.
namespace StateIcons {

inline constexpr int Count = 6;
inline constexpr int LargeSize = 32;
inline constexpr int SmallSize = 16;

// The state's picture at size x size pixels; a state outside 0..5 is drawn as 0.
QImage Image(int state, int size);
// Both sizes in one icon, so each presentation picks its own; built once.
const QIcon& Icon(int state);

}  // namespace StateIcons
