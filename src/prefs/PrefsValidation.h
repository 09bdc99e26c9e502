#pragma once

#include <QString>

#include <optional>

// The checks a field of the Preferences sheet passes before its value is taken:
// the text is read as a number, then held against the field's bounds. A failed
// check carries the message the user sees.
template <typename T>
struct FieldValue {
    std::optional<T> value;
    QString message;  // set exactly when value is empty
    bool ok() const { return value.has_value(); }
};

// A whole number for a signed field: blanks around it and a sign are allowed.
FieldValue<int> CheckInteger(const QString& text, int min, int max);
// A whole number for an unsigned field: as above, but a minus sign is refused.
FieldValue<int> CheckPositiveInteger(const QString& text, int min, int max);
// A decimal number (with "." as the point, an exponent allowed) within the bounds.
FieldValue<float> CheckNumber(const QString& text, float min, float max);

// How the sheet shows a number held as a 32-bit float: six significant digits,
// so 0.75 reads "0.75" and 4 reads "4".
QString FloatText(float value);
