#pragma once

#include <QString>

// The contact list's own texts: its column titles and the
// messages of the features that arrive with later versions. Numbered message
// texts (61205, 61211 ...) are in app/Strings.h.
namespace UserListText {
inline const QString NameColumn = QStringLiteral("Name");
inline const QString IdColumn = QStringLiteral("Parlino ID");

// Chat requests by mail and file transfer are not part of this version yet.
inline const QString MailRequestsUnavailable =
    QStringLiteral("\"%1\" can only be reached by an email chat request, and sending chat\n"
                   "requests by email is not available in this version of Parlino yet.\n"
                   "Turn on Directory Services in the Preferences dialog to chat with people who are online.");
}  // namespace UserListText
