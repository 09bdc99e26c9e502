/*
 * Translates the window's sound commands into protocol sound codes; any number not listed,
 * Cmd::SoundDefault among them, gives the default sound, so a wrong command raises no error.
 */
#pragma once

#include "base/widgets/Commands.h"
#include "chat/ChatProtocol.h"

// The sound a Send Sound command (Cmd::SoundDefault .. Cmd::SoundWhat) sends.
inline ChatProtocol::SoundCode SoundForCommand(int commandId)
{
    switch (commandId) {
    case Cmd::SoundNote:
        return ChatProtocol::SoundCode::Note;
    case Cmd::SoundHey:
        return ChatProtocol::SoundCode::Hey;
    case Cmd::SoundStop:
        return ChatProtocol::SoundCode::Stop;
    case Cmd::SoundWhat:
        return ChatProtocol::SoundCode::What;
    default:
        return ChatProtocol::SoundCode::Default;
    }
}
