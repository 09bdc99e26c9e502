#include "prefs/PrefsValidation.h"

#include "prefs/PrefsTexts.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// Digits with an optional sign, blanks around them; nothing else. The value
// is kept in 64 bits, so a number too long for an int is reported as out of
// range rather than wrapping into it.
std::optional<qint64> parseWhole(const QString& text, bool allowMinus)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        if (negative && !allowMinus) return std::nullopt;
        ++i;
    }
    if (i == t.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return negative ? -value : value;
}

FieldValue<int> checkWhole(const QString& text, int min, int max, bool allowMinus, const QString& notWhole)
{
    const std::optional<qint64> v = parseWhole(text, allowMinus);
    if (!v) return {std::nullopt, notWhole};
    if (*v < min || *v > max) {
        return {std::nullopt, PrefsText::IntegerOutOfRange.arg(QString::number(min), QString::number(max))};
    }
    return {static_cast<int>(*v), QString()};
}

}  // namespace

FieldValue<int> CheckInteger(const QString& text, int min, int max)
{
    return checkWhole(text, min, max, true, PrefsText::NotInteger);
}

FieldValue<int> CheckPositiveInteger(const QString& text, int min, int max)
{
    return checkWhole(text, min, max, false, PrefsText::NotPositiveInteger);
}

FieldValue<float> CheckNumber(const QString& text, float min, float max)
{
    // The C locale, so "0.75" means the same on every desktop; a comma is never
    // taken as a thousands separator.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double d = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(d)) return {std::nullopt, PrefsText::NotNumber};
    const float f = static_cast<float>(d);
    if (!(f >= min && f <= max)) {
        return {std::nullopt, PrefsText::NumberOutOfRange.arg(FloatText(min), FloatText(max))};
    }
    return {f, QString()};
}

QString FloatText(float value) { return QString::number(static_cast<double>(value), 'g', 6); }
