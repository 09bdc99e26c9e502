#pragma once

#include <QString>

// The texts of the chat sessions: notices, their captions, the lines the
// engine adds to chat views, window titles and log headers. Format strings
// take their values with arg() in order (%1, %2).
namespace ChatText {
inline const QString Terminated = QStringLiteral("Sorry, \"%1\" has terminated your chat session!");
inline const QString Refused = QStringLiteral("Sorry, \"%1\" can't talk right now. Try again later.");
inline const QString Unrecognized = QStringLiteral("Unrecognized command: %1");
// A peer connection (chat, alert, file) that could not be made: %1 who, %2 the address.
inline const QString ConnectFailed = QStringLiteral("The connection with \"%1\" at address %2 could not be made!");

inline const QString TerminatedCaption = QStringLiteral("Chat Terminated");
inline const QString RefusedCaption = QStringLiteral("Chat Refused");
inline const QString ErrorCaption = QStringLiteral("Chat Error");

// After the "could not be made" notice, when nothing answered at that address.
inline const QString NotReachable = QStringLiteral(
    "Their program cannot be reached there: a router or firewall in front of it lets no calls in, or it is not "
    "running.");

inline const QString SessionInitiated = QStringLiteral("Parlino session initiated with: %1 at %2!");
inline const QString SessionTerminated = QStringLiteral("Parlino session terminated with: %1 at %2.");

inline const QString PrivateWindowTitle = QStringLiteral("Parlino - %1");

inline const QString GroupLogName = QStringLiteral("Group Chat Log");
inline const QString LogExtension = QStringLiteral(".txt");
inline const QString ConversationHeader = QStringLiteral("******Conversation begins on: ");
inline const QString GroupLogHeader = QStringLiteral("******Log begins on: ");
inline const QString HeaderTimeSeparator = QStringLiteral(" at: ");
// Shown once in the chat window whose log could not be written; %1 is the
// file, %2 the system's reason.
inline const QString LogWriteFailed =
    QStringLiteral("The log %1 could not be written (%2). The chat goes on; its lines may be missing from the log.");

// A chat request that could not be put to the user (too many questions
// waited), told afterwards in the group chat window: %1 the ID, %2 the nick
// name, %3 the address; the plural form takes the count first.
inline const QString UnaskedRequest =
    QStringLiteral("A chat request from %1 (%2) at %3 came while too many questions were waiting, so you were not "
                   "asked. Parlino answered that you can't talk right now.");
inline const QString UnaskedRequests =
    QStringLiteral("%1 chat requests from %2 (%3) at %4 came while too many questions were waiting, so you were not "
                   "asked. Parlino answered that you can't talk right now.");
inline const QString UnaskedOthers =
    QStringLiteral("%1 more chat requests from other senders were answered the same way.");

inline const QString RequestSound = QStringLiteral("Chat Request Arrives.wav");
}  // namespace ChatText
