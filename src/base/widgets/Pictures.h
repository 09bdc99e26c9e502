#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

// The program's pictures.

// A palette picture as branding files and advertisements carry it: 256
// palette entries of red, green, blue, then width × height palette indices,
// top row first. A null image when bytes holds fewer than that; bytes past
// the picture are ignored.
QImage PaletteImage(const QByteArray& bytes, int width, int height);
// The other way: the picture fitted into width × height with its proportions
// kept (the rest filled with its top-left colour, transparency flattened onto
// it), reduced to at most 256 colours.
QByteArray PaletteImageBytes(const QImage& picture, int width, int height);

// The emblem of the application icon (a chat bubble on a blue tile), drawn
// at size × size pixels.
QImage ParlinoEmblem(int size);
// The application icon: the emblem, drawn at whatever size is asked for (the
// same picture as icons/parlino.svg, without loading the SVG plugin and Qt
// Svg at every start).
QIcon ParlinoIcon();
