#pragma once

#include <QColor>

// The program keeps colours as 0x00BBGGRR (red in the low byte, 255 is pure
// red); QColor(QRgb) reads 0xAARRGGBB, so never pass one for the other.
inline QColor ColorFromRef(unsigned ref)
{
    return QColor(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF),
                  static_cast<int>((ref >> 16) & 0xFF));
}

inline unsigned RefFromColor(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return static_cast<unsigned>(rgb.red()) | (static_cast<unsigned>(rgb.green()) << 8)
           | (static_cast<unsigned>(rgb.blue()) << 16);
}
