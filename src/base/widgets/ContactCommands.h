#pragma once

// The commands the contact list carries out on its selected people. The main
// window's menus, toolbar and keys reach them through this interface; each is
// enabled while at least one person is selected.
class ContactCommands
{
public:
    virtual ~ContactCommands() = default;
    virtual bool HasSelection() const = 0;
    virtual void OnChat() = 0;
    virtual void OnDeletePerson() = 0;
    virtual void OnStopChatting() = 0;
    virtual void OnEditPerson() = 0;
    virtual void OnMoveToPrivateChat() = 0;
    // commandId: one of Cmd::SoundDefault .. Cmd::SoundWhat.
    virtual void OnSendSound(int commandId) = 0;
    virtual void OnSetChatColor() = 0;
    virtual void OnSendFile() = 0;
};
