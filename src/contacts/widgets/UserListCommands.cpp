// The contact list's commands on the selected people, in row order.
#include "contacts/widgets/UserList.h"

#include "base/settings/CachedFlags.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/CommandTexts.h"
#include "base/widgets/Commands.h"
#include "chat/ChatEngine.h"
#include "chat/ChatProtocol.h"
#include "chat/ChatSocket.h"
#include "chat/ChatViewApi.h"
#include "chat/widgets/SoundCommand.h"
#include "contacts/Chatter.h"
#include "contacts/ContactTexts.h"
#include "contacts/ContactsUi.h"
#include "contacts/FileSending.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/ContactListModel.h"
#include "contacts/widgets/UserListTexts.h"

#include <QPointer>
#include <QWidget>

namespace {

// Acts on each connection the lookup finds until it finds none. An act that
// leaves the connection where it was ends the walk instead of repeating.
template <typename Lookup, typename Act>
void forEachConnection(Lookup lookup, Act act)
{
    // The second lookup compares only the pointer and never reads through c, which act may have
    // destroyed. With connections A and B, acting on A makes the lookup return B, so the loop goes
    // on; if it still returns A, the loop stops.
    while (CChatSocket* c = lookup()) {
        act(c);
        if (lookup() == c) break;
    }
}

// Ends a connection in the given way; one that outlives it is closed and
// destroyed, so ending a chat always ends it.
template <typename Stop>
void endConnection(CChatSocket* c, Stop stop)
{
    // The QPointer turns null when stop deletes the connection, so c is not touched again before
    // this check. IsDestroyed covers an object that still exists but has already ended itself.
    QPointer<CChatSocket> alive(c);
    stop(c);
    if (alive && !alive->IsDestroyed()) {
        alive->Close();
        alive->Destroy();
    }
}

CChatSocket* chatConnection(const CChatter& person, const ChatConnections& connections)
{
    // The group connection wins when a person has both kinds.
    if (CChatSocket* c = person.GetGroupConnection(connections)) return c;
    return person.GetPrivateConnection(connections);
}

}  // namespace

void CUserList::endChats(const CChatter& record)
{
    // A private chat ends with its window; the group chats with QUIT.
    const ChatConnections& connections = m_context.chat.connections();
    forEachConnection([&] { return record.GetPrivateConnection(connections); },
                      [](CChatSocket* c) {
                          endConnection(c, [](CChatSocket* s) {
                              if (ChatViewApi* view = s->GetView()) view->CloseFrame();
                          });
                      });
    forEachConnection([&] { return record.GetGroupConnection(connections); },
                      [](CChatSocket* c) { endConnection(c, [](CChatSocket* s) { s->Quit(); }); });
}

void CUserList::OnChat()
{
    int position = -1;
    while (CChatter* person = NextSelected(position)) {
        if (ask(UserListText::AskChatWith, *person) != IDOK || !stillListed(position, person)) continue;
        requestChat(position, person);
    }
}

void CUserList::OnDeletePerson()
{
    int position = -1;
    while (CChatter* person = NextSelected(position)) {
        if (ask(UserListText::AskDeletePerson, *person) != IDOK || !stillListed(position, person)) continue;
        endChats(*person);
        if (!stillListed(position, person)) continue;
        // The person's directory query stays until the queries are next rebuilt.
        m_model->removeRecord(position);
        m_document->SetModifiedFlag();
        --position;
    }
}

void CUserList::OnStopChatting()
{
    int position = -1;
    while (CChatter* person = NextSelected(position)) {
        const ChatConnections& connections = m_context.chat.connections();
        if (!person->GetGroupConnection(connections) && !person->GetPrivateConnection(connections)) {
            tell(UserListText::NotChatting.arg(person->GetName()));
            continue;
        }
        if (ask(UserListText::AskStopChatting, *person) != IDOK || !stillListed(position, person)) continue;
        endChats(*person);
    }
}

void CUserList::OnEditPerson()
{
    int position = -1;
    while (CChatter* person = NextSelected(position)) {
        ContactsUi::PersonEntry entry;
        // A cancelled dialog leaves the document unmodified and goes on to the next person.
        if (!m_context.ui.runPersonDialog(m_host, ContactsUi::PersonMode::Edit, person, entry)) continue;
        if (!stillListed(position, person)) continue;
        m_document->SetModifiedFlag();
        // Picture 0 again: the next refresh greets an online person anew.
        m_model->resetRow(position);
        m_document->RequeryMembers();
    }
}

void CUserList::OnMoveToPrivateChat()
{
    int position = -1;
    while (CChatter* person = NextSelected(position)) {
        const ChatConnections& connections = m_context.chat.connections();
        if (!person->GetGroupConnection(connections)) {
            tell(UserListText::NotGroupChatting.arg(person->GetName()));
            continue;
        }
        forEachConnection([&] { return person->GetGroupConnection(connections); },
                          [](CChatSocket* c) { c->OpenPrivateWindow(); });
    }
}

// The message is built once and the same bytes go to each selected person.
void CUserList::OnSendSound(int commandId) { SendToSelected(ChatProtocol::BuildSnd(SoundForCommand(commandId))); }

void CUserList::SendToSelected(const QByteArray& text)
{
    int position = -1;
    while (CChatter* person = NextSelected(position)) {
        if (CChatSocket* c = chatConnection(*person, m_context.chat.connections())) {
            c->Send(text);
        } else {
            tell(UserListText::NotChatting.arg(person->GetName()));
        }
    }
}

void CUserList::OnSetChatColor()
{
    int position = -1;
    while (CChatter* person = NextSelected(position)) {
        // The chooser opens on the person's present colour; an empty result means no choice, and
        // it must be ruled out before *colour is read.
        const std::optional<unsigned> colour = m_context.ui.chooseColour(m_host, person->GetColor());
        if (!colour || !stillListed(position, person)) continue;
        person->SetColor(*colour);
        m_document->SetModifiedFlag();
    }
}

void CUserList::OnSendFile()
{
    if (!HasSelection()) return;
    if (!m_context.files) {
        tell(CommandText::FilesUnavailable);
        return;
    }
    const QString path = m_context.files->chooseFile(m_host);
    if (path.isEmpty()) return;
    int position = -1;
    while (CChatter* person = NextSelected(position)) {
        QString address;
        if (m_context.flags.directoryEnabled.load()) {
            address = person->GetAddress();
            if (address.isEmpty()) {
                tell(UserListText::NotOnline.arg(person->GetName()));
                continue;
            }
        } else {
            const CChatSocket* c = chatConnection(*person, m_context.chat.connections());
            if (!c || !c->GetPeer()) {
                tell(UserListText::NotChatting.arg(person->GetName()));
                continue;
            }
            address = c->GetPeer()->GetAddress();
        }
        if (!m_context.files->send(m_host, path, FileRecipient{person->GetName(), person->GetId(), address})) return;
    }
}
