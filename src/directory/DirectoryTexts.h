#pragma once

#include <QString>

// The directory client's own message texts.
namespace DirectoryText {
// %1: the user's identifier (EmailAddress).
inline const QString IdentifierInUse =
    QStringLiteral("The identifier \"%1\" is already use with a different security word!\n You must choose a different "
                   "identifier or re-type your security word if you have re-installed your operating system.");
// The server does not answer, and answers again; %1: "host:port".
inline const QString NoAnswer = QStringLiteral("No answer from the directory server %1; people will show as offline");
inline const QString AnswersAgain = QStringLiteral("The directory server %1 answers again");
inline const QString Answers = QStringLiteral("The directory server %1 answers");
}  // namespace DirectoryText
