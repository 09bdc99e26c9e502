#pragma once

#include <QString>

// The texts of mailed chat requests: sending them and collecting them.
namespace MailText {
inline const QString SmtpErrorCaption = QStringLiteral("SMTP Error");
inline const QString Pop3ErrorCaption = QStringLiteral("POP3 Error");
// The manual check's "nothing found" keeps the caption it always had.
inline const QString NothingFoundCaption = QStringLiteral("Kibbit");

inline const QString RequestSent = QStringLiteral("The request has been sent");
inline const QString BadSmtpCode = QStringLiteral("Bad SMTP Code: %1");
inline const QString BadPop3Code = QStringLiteral("Bad POP3 Code: %1");
inline const QString NothingFound = QStringLiteral("No chat requests were found.");
inline const QString ExhaustiveQuestion = QStringLiteral("Do an exhaustive check for chat requests?");

inline const QString CheckSettings =
    QStringLiteral("Please use the Preferences dialog to check your \"Receive Requests\" settings.");
inline const QString AutoCheckOff = QStringLiteral("Automatic checking for requests has been turned off.");
inline const QString NoConnection = QStringLiteral("The connection to your POP3 server \"%1\" could not be made.");
inline const QString NoLogOn = QStringLiteral("Couldn't log on to POP3 server \"%1\" as user \"%2\".");
inline const QString WrongPassword = QStringLiteral("Your password is incorrect.");

// The secure upgrade failed: nothing secret went over the connection.
inline const QString NoSecureConnection =
    QStringLiteral("The secure connection to your POP3 server \"%1\" could not be made:\n%2\n"
                   "Your account and password were not sent.");
// A setting that would smuggle a command into the dialogue with the server.
inline const QString SmtpValueRefused =
    QStringLiteral("The request to \"%1\" was not sent: the %2 contains a line break or a NUL character.\n"
                   "Please correct it (Preferences, or the person's entry in your list).");
inline const QString Pop3ValueRefused =
    QStringLiteral("Your mailbox was not checked: the %1 contains a line break or a NUL character.\n"
                   "Please use the Preferences dialog to correct your \"Receive Requests\" settings.");
inline const QString WhatRecipient = QStringLiteral("recipient's ID");
inline const QString WhatId = QStringLiteral("Parlino ID");
inline const QString WhatNickName = QStringLiteral("nick name");
inline const QString WhatSmtpServer = QStringLiteral("SMTP mail host");
inline const QString WhatPop3Server = QStringLiteral("POP3 mail host");
inline const QString WhatAccount = QStringLiteral("POP3 account");
inline const QString WhatPassword = QStringLiteral("POP3 password");

// "line1\nline2..." from the pieces of a POP3 notice.
inline QString Lines(std::initializer_list<QString> lines)
{
    QString t;
    for (const QString& l : lines) {
        if (!t.isEmpty()) t += QLatin1Char('\n');
        t += l;
    }
    return t;
}
}  // namespace MailText
