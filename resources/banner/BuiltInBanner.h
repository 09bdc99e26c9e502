#pragma once

#include <QByteArray>

// The program's own banner, drawn at build time by parlino-mkbanner: 768
// bytes of palette (256 entries of red, green, blue) and 400 x 40 palette
// indices, top row first, the layout of a branding file's "bimg" chunk.
QByteArray BuiltInBannerImage();
