#pragma once

#include "base/widgets/Commands.h"

#include <QString>

// The labels of the commands that several menus share (the main window's
// menus, the contact list's context menu, the private chat window's menus),
// in one place, and the sound each Send Sound command sends.
namespace CommandText {

inline const QString SendSoundMenu = QStringLiteral("Send S&ound");

// Commands whose work arrives with later versions say so plainly.
inline const QString FilesUnavailable =
    QStringLiteral("Sending files is not available in this version of Parlino yet.");

inline QString Label(int commandId)
{
    switch (commandId) {
    case Cmd::Chat:
        return QStringLiteral("&Chat...");
    case Cmd::StopChatting:
        return QStringLiteral("&Stop Chatting...");
    case Cmd::SoundDefault:
        return QStringLiteral("&Default");
    case Cmd::SoundNote:
        return QStringLiteral("&Note!");
    case Cmd::SoundHey:
        return QStringLiteral("&Hey!");
    case Cmd::SoundStop:
        return QStringLiteral("&Stop!");
    case Cmd::SoundWhat:
        return QStringLiteral("&What?");
    case Cmd::SetChatColor:
        return QStringLiteral("Set Chat C&olor...");
    case Cmd::SendFile:
        return QStringLiteral("Send &File...");
    case Cmd::MySecurityKey:
        return QStringLiteral("My Security &Key...");
    case Cmd::VerifyKey:
        return QStringLiteral("&Verify Key...");
    case Cmd::History:
        return QStringLiteral("&History...");
    case Cmd::Undo:
        return QStringLiteral("&Undo");
    case Cmd::Cut:
        return QStringLiteral("Cu&t");
    case Cmd::Copy:
        return QStringLiteral("&Copy");
    case Cmd::Paste:
        return QStringLiteral("&Paste");
    default:
        return QString();
    }
}

}  // namespace CommandText
