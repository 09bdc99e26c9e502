#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>

// Reading the program's pictures back from a screen.

// What the banner shows of a palette picture (as branding files and ads carry
// it): 400 x 40 pixels, 256 colours.
QImage AsShownInBanner(const QByteArray& paletteAndPixels);

// Where picture lies, pixel for pixel, in screen; (-1, -1) when it is not there.
QPoint FindPicture(const QImage& screen, const QImage& picture);
