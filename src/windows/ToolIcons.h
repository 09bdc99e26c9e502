#pragma once

#include <QIcon>

class QStyle;

// Toolbar and menu icons: the desktop's icon theme first, then the style's
// standard pixmaps, then small pictures of our own.
QIcon CommandIcon(int commandId, const QStyle* style);
