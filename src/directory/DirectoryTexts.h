#pragma once

#include <QString>

// The directory client's own message texts.
namespace DirectoryText {
// %1: the user's identifier (EmailAddress).
inline const QString IdentifierInUse =
    QStringLiteral("The identifier \"%1\" is already use with a different security word!\n You must choose a different "
                   "identifier or re-type your security word if you have re-installed your operating system.");
}  // namespace DirectoryText
