#pragma once

#include <QString>

// The program's numbered message texts, kept in one table (Strings.cpp).
// Texts with "%1"/"%2" are filled with Message(); other texts of a subsystem
// live in that subsystem's own texts header.
namespace Str {
enum Id : int {
    ProductName = 132,  // "Parlino"
    SocketsInitFailed = 104,
    AppRegistryName = 57344,  // "Kibbit"
    Ready = 57345,
    EditPerson = 61204,
    AskChatWith = 61205,
    Directory = 61210,
    AskStopChatting = 61211,
    NotChatting = 61212,
    ChatWithCaption = 61213,
    NotGroupChatting = 61214,
    AskDeletePerson = 61216,
    ConnectFailed = 61217,
    NoSpacesAllowed = 61218,
    FileSent = 61226,
    FileReceived = 61227,
    Dnd = 61240,
    HelpOpenFailed = 61241,
    EmailRequestsInfo = 61242,
    NotOnline = 61243,
    NoEmailSettings = 61244,
    ByParlino = 61247,
};
}  // namespace Str

// The text of a numbered string; empty for an unknown id.
QString LoadString(int id);
// The text with %1 and %2 replaced in one pass (a name holding "%2" stays as it is).
QString Message(int id, const QString& a1);
QString Message(int id, const QString& a1, const QString& a2);

// Captions and texts shared by several subsystems.
namespace Text {
inline const QString Parlino = QStringLiteral("Parlino");
inline const QString TcpIpError = QStringLiteral("TCP/IP Error");
inline const QString NetworkDown = QStringLiteral("The TCP/IP Network is down!");
inline const QString SocketClosedNetworkDown = QStringLiteral("Socket closed:\nThe TCP/IP Network is down!");
inline const QString GeneralSocketError = QStringLiteral("General Socket Error: %1");
inline const QString AlertSpeaker = QStringLiteral("Alert:");
inline const QString KeyringUnavailable =
    QStringLiteral("Parlino could not reach the desktop keyring (Secret Service).\n"
                   "Your security word and mailbox password are kept only until Parlino ends "
                   "and will have to be entered again at the next start.\n"
                   "Start a keyring such as GNOME Keyring or KWallet to keep them safely.");
}  // namespace Text
