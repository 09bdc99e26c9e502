#pragma once

#include <QString>

// Banner advertising's fixed texts. The addresses are the program's own, not
// settings: a distributor changes the banner's link with the branding file.
namespace AdText {
// Where the built-in banner leads.
inline const QString DefaultClickThrough = QStringLiteral("https://parlino.invalid/advertise/");
// The maker's home page, behind the banner's corner button.
inline const QString HomePage = QStringLiteral("https://parlino.invalid/");
}  // namespace AdText
