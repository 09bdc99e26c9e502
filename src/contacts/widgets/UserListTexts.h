#pragma once

#include <QString>

// The contact list's own texts: its column titles, the questions and notices
// of its commands (%1 a person's list name), and the messages of the
// features that arrive with later versions.
namespace UserListText {
inline const QString NameColumn = QStringLiteral("Name");
inline const QString IdColumn = QStringLiteral("Parlino ID");

inline const QString AskChatWith = QStringLiteral("Are you sure you want to chat with \"%1\"?");
inline const QString AskStopChatting = QStringLiteral("Are you sure you want to stop chatting with \"%1\"?");
inline const QString NotChatting = QStringLiteral("You are not chatting with \"%1\"!");
inline const QString NotGroupChatting = QStringLiteral("You are not group chatting with \"%1\"!");
inline const QString AskDeletePerson =
    QStringLiteral("Are you sure you want to delete \"%1\" permanently from this list?");
inline const QString NotOnline = QStringLiteral("\"%1\" is not online!");
inline const QString NoEmailSettings = QStringLiteral("You have not specified your \"Email Chat Request\" information\n"
                                                      "in the Preferences dialog. Parlino cannot send\n"
                                                      "an email request unless this information is supplied!");

// Chat requests by mail and file transfer are not part of this version yet.
inline const QString MailRequestsUnavailable =
    QStringLiteral("\"%1\" can only be reached by an email chat request, and sending chat\n"
                   "requests by email is not available in this version of Parlino yet.\n"
                   "Turn on Directory Services in the Preferences dialog to chat with people who are online.");
}  // namespace UserListText
