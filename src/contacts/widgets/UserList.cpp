// The contact list's items, hints, state refresh and the start of a chat.
// The commands on the selection are in UserListCommands.cpp.
#include "contacts/widgets/UserList.h"

#include "base/files/BrandingFile.h"
#include "base/net/LocalAddress.h"
#include "base/platform/NamedSounds.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "chat/ChatEngine.h"
#include "chat/ChatSocket.h"
#include "contacts/Chatter.h"
#include "contacts/ContactsUi.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/ContactListModel.h"
#include "contacts/widgets/UserListTexts.h"

#include <QItemSelectionModel>
#include <QMultiHash>
#include <QWidget>

#include <algorithm>
#include <cstdint>

namespace {

const QString kHelloSound = QStringLiteral("Hello.wav");
const QString kByeSound = QStringLiteral("Bye.wav");

// A hash of the text that ignores case as QString::compare does (code point
// by code point, case-folded), computed without building a folded copy.
size_t foldedHash(QStringView text)
{
    size_t h = 1469598103934665603ull;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t code = text[i].unicode();
        if (code < 0x80) {
            // ASCII folds to itself but for the capitals.
            h = (h ^ (code - U'A' < 26 ? code | 0x20 : code)) * 1099511628211ull;
            continue;
        }
        if (QChar::isHighSurrogate(code) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        h = (h ^ QChar::toCaseFolded(code)) * 1099511628211ull;
    }
    return h;
}

// Who has a group or private chat right now, taken once per refresh: the
// peer IDs of both lists by their case-blind hash. A person is chatting when
// the ID or the address equals one of them without regard to case (as
// ByteText::equalsIgnoringCase has it), which is what GetGroupConnection and
// GetPrivateConnection find, without walking both lists twice per person.
class ChatPresence
{
public:
    explicit ChatPresence(const ChatConnections& connections)
    {
        for (const LockedObjectList<CChatSocket>* list : {&connections.GroupList(), &connections.PrivateList()}) {
            const ListLock held(*list);
            for (CChatSocket* c : list->items()) {
                if (const CPeerInfo* peer = c->GetPeer()) m_ids.insert(foldedHash(peer->GetId().text()), peer->GetId());
            }
        }
    }
    bool chatting(const CChatter& person) const
    {
        if (m_ids.isEmpty()) return false;
        return has(person.GetId()) || has(ByteText(person.GetAddress()));
    }

private:
    bool has(const ByteText& key) const
    {
        // Texts equal without regard to case fold alike, so they share a hash.
        const size_t h = foldedHash(key.text());
        for (auto it = m_ids.constFind(h); it != m_ids.cend() && it.key() == h; ++it) {
            if (it.value().equalsIgnoringCase(key)) return true;
        }
        return false;
    }

    QMultiHash<size_t, ByteText> m_ids;
};

bool requested(int state) { return state == CChatter::OfflineRequested || state == CChatter::OnlineRequested; }

}  // namespace

CUserList::CUserList(const ContactListContext& context, QWidget* host)
    : QObject(host)
    , m_context(context)
    , m_document(context.document)
    , m_host(host)
    , m_model(new ContactListModel(context.document, this))
    , m_selection(new QItemSelectionModel(m_model, this))
{
    if (m_document) {
        connect(m_document, &CKibbitDoc::updated, this, &CUserList::onUpdate);
        connect(m_document, &CKibbitDoc::initialUpdate, m_model, &ContactListModel::reset);
    }
}

CUserList::~CUserList() = default;

void CUserList::onUpdate(QObject*, const DocumentUpdate& update)
{
    switch (update.hint) {
    case Hint::Repaint:
        Q_EMIT repaintRequested();
        break;
    case Hint::Appended:
        m_model->appendNewRecords();
        break;
    case Hint::ListMode:
        if (update.listMode >= 0 && update.listMode <= 3) Q_EMIT listModeRequested(update.listMode);
        break;
    case Hint::StartChat: {
        CChatter* record = update.person;
        // The list has the record's row already: Hint::Appended came first.
        m_model->appendNewRecords();
        const int position = m_document->indexOf(record);
        if (position >= 0) requestChat(position, record);
        break;
    }
    case Hint::Refresh:
        RefreshStates();
        break;
    case Hint::ChatFonts:
        break;
    }
}

void CUserList::RefreshStates()
{
    const ChatPresence chats(m_context.chat.connections());
    std::vector<ContactListModel::ImageChange> changes;
    const QString* sound = nullptr;
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row) {
        CChatter* person = m_model->record(row);
        if (!person) continue;
        int state = chats.chatting(*person)         ? CChatter::OfflineChatting
                    : requested(person->GetState()) ? CChatter::OfflineRequested
                                                    : CChatter::Offline;
        if (person->isOnline()) state += CChatter::Online;
        const int shown = m_model->image(row);
        if (state == shown) continue;
        if (state >= CChatter::Online && shown < CChatter::Online) {
            sound = &kHelloSound;
        } else if (state < CChatter::Online && shown >= CChatter::Online) {
            sound = &kByeSound;
        }
        person->SetState(state);
        changes.push_back({row, state});
    }
    m_model->setImages(changes);
    // A new sound replaces the one playing, so of several changes in one
    // refresh only the last would be heard: it is the one played.
    if (sound) m_context.sounds.PlayNamedSound(*sound);
}

bool CUserList::HasSelection() const { return m_selection->hasSelection(); }

CChatter* CUserList::NextSelected(int& position) const
{
    const int rows = m_model->rowCount();
    for (int row = std::max(position + 1, 0); row < rows; ++row) {
        if (!m_selection->isSelected(m_model->index(row, ContactListModel::NameColumn))) continue;
        if (CChatter* person = m_model->record(row)) {
            position = row;
            return person;
        }
    }
    return nullptr;
}

bool CUserList::stillListed(int position, const CChatter* record) const
{
    return m_document && m_document->at(position) == record && position < m_model->rowCount();
}

int CUserList::ask(const QString& question, const CChatter& record) const
{
    return m_context.ui.messageBox(m_host, question.arg(record.GetName()), Text::Parlino,
                                   Mb::OkCancel | Mb::IconQuestion);
}

void CUserList::tell(const QString& text) const
{
    m_context.ui.messageBox(m_host, text, Text::Parlino, Mb::Ok | Mb::IconExclamation);
}

void CUserList::requestChat(int position, CChatter* record)
{
    const int before = record->GetState();
    record->SetState(CChatter::OfflineRequested);
    if (StartChat(record)) return;
    // Nothing was asked for, so the list must not show a request.
    if (stillListed(position, record)) record->SetState(before);
}

bool CUserList::StartChat(CChatter* record)
{
    if (!record) return false;
    if (m_context.flags.directoryEnabled.load()) {
        if (record->GetAddress().isEmpty()) {
            tell(UserListText::NotOnline.arg(record->GetName()));
            return false;
        }
        const QString port = QString::number(record->GetPort());
        m_context.chat.OpenOutgoingChatRequest(record->GetId(), record->GetName(), ByteText(record->GetAddress()),
                                               ByteText(port), record->GetPort());
        return true;
    }
    if (record->GetId().text().contains(QLatin1Char('@'))) {
        const QString smtpServer = m_context.identity.readText(Keys::SMTPServerName);
        if (smtpServer.isEmpty()) {
            tell(UserListText::NoEmailSettings);
            return false;
        }
        if (!m_context.startMailRequest) {
            tell(UserListText::MailRequestsUnavailable.arg(record->GetName()));
            return false;
        }
        return m_context.startMailRequest(record->GetId(), record->GetName());
    }
    if (!m_context.localAddress.IsNetworkUp()) {
        m_context.localAddress.RefreshLocalAddress();
        if (!m_context.localAddress.IsNetworkUp()) {
            m_context.ui.messageBox(m_host, Text::NetworkDown, Text::TcpIpError, Mb::Ok | Mb::IconStop);
            return false;
        }
    }
    // "host:port": the request keeps the port text as typed and connects to
    // its decimal value, the leading digits ("2000x" is 2000); a text with no
    // digits is 0, which fails as a connection that cannot be made.
    const QByteArray& id = record->GetId().bytes();
    ByteText host = record->GetId();
    ByteText portText(QString::number(m_context.chat.context().ports.chat));
    if (const qsizetype colon = id.indexOf(':'); colon >= 0) {
        host = ByteText::fromBytes(id.first(colon));
        portText = ByteText::fromBytes(id.sliced(colon + 1));
    }
    const int port = Branding::LeadingDecimal(portText.bytes());
    m_context.chat.OpenOutgoingChatRequest(host, record->GetName(), host, portText, port);
    return true;
}
