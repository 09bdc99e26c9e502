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
inline const QString SmtpNoSecureConnection = QStringLiteral(
    "The secure connection to your SMTP server \"%1\" could not be made:\n%2\nThe request was not sent.");
// Why, as the two texts above show it.
inline const QString NoStls = QStringLiteral("the server does not offer STLS, and your settings ask for encryption");
inline const QString StlsRefused = QStringLiteral("the server refused STLS (%1)");
inline const QString NoStartTls = QStringLiteral("the server does not offer STARTTLS");
inline const QString StartTlsRefused = QStringLiteral("the server refused STARTTLS (%1)");

// A host that offered encryption before and offers none now: someone on the
// way may have taken it out.
inline const QString NoLongerEncrypted =
    QStringLiteral("Your %1 server \"%2\" no longer offers an encrypted connection; your password was not sent.");
// A host that never offered encryption, asked once per host.
inline const QString SendInClearQuestion =
    QStringLiteral("Send your password unencrypted to %1?\n"
                   "It does not offer an encrypted connection: anyone on the way could read the password.");
inline const QString PasswordNotSent = QStringLiteral("Your password was not sent to \"%1\".");
inline const QString RequestNotSent = QStringLiteral("The request was not sent.");

inline const QString SendSettings =
    QStringLiteral("Please use the Preferences dialog to check your \"Send Requests\" settings.");
inline const QString SmtpNoLogOn = QStringLiteral("Couldn't log on to SMTP server \"%1\" as user \"%2\".");
inline const QString ServerAnswered = QStringLiteral("The server answered: %1");
// The server wants a log-on that the settings do not give.
inline const QString SmtpWantsLogOn =
    QStringLiteral("Your SMTP server \"%1\" takes mail only after a log-on: please fill in your SMTP account and "
                   "password.");
// A setting that would smuggle a command into the dialogue with the server.
inline const QString SmtpValueRefused =
    QStringLiteral("The request to \"%1\" was not sent: the %2 contains a line break or a NUL character.\n"
                   "Please correct it (Preferences, or the person's entry in your list).");
inline const QString Pop3ValueRefused =
    QStringLiteral("Your mailbox was not checked: the %1 contains a line break or a NUL character.\n"
                   "Please use the Preferences dialog to correct your \"Receive Requests\" settings.");
// An address that would end its path early and pass the rest as parameters.
inline const QString SmtpAddressRefused =
    QStringLiteral("The request to \"%1\" was not sent: the %2 is not a mail address that can be sent to (it holds "
                   "a blank, \"<\", \">\" or a control character).\n"
                   "Please correct it (Preferences, or the person's entry in your list).");
inline const QString WhatRecipient = QStringLiteral("recipient's ID");
inline const QString WhatId = QStringLiteral("Parlino ID");
inline const QString WhatNickName = QStringLiteral("nick name");
inline const QString WhatSmtpServer = QStringLiteral("SMTP mail host");
inline const QString WhatPop3Server = QStringLiteral("POP3 mail host");
inline const QString WhatAccount = QStringLiteral("POP3 account");
inline const QString WhatPassword = QStringLiteral("POP3 password");
inline const QString WhatSmtpAccount = QStringLiteral("SMTP account");
inline const QString WhatSmtpPassword = QStringLiteral("SMTP password");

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
