#include "contacts/KibbitDoc.h"

#include "contacts/Chatter.h"
#include "contacts/ContactsUi.h"
#include "directory/DirectoryQueue.h"

namespace {

constexpr int kQueryInterval = 60;
constexpr int kQueryRetries = 5;

}  // namespace

CKibbitDoc::CKibbitDoc(Context context)
    : m_context(context)
{
    // Lets the update type travel as a signal argument through queued connections, which need it
    // registered.
    qRegisterMetaType<DocumentUpdate>();
}

CKibbitDoc::~CKibbitDoc() = default;

void CKibbitDoc::queueQuery(const ByteText& id)
{
    // The ID's own bytes: two IDs that differ only in 8-bit characters are
    // two queries.
    if (m_context.directory) m_context.directory->AddDirectoryRequest(id.bytes(), '?', kQueryInterval, kQueryRetries);
}

unsigned CKibbitDoc::ContactColour(const ByteText& key) const
{
    const CChatter* contact = FindByIdOrAddress(key);
    return contact ? contact->GetColor() : 0;
}

bool CKibbitDoc::HoldsContact(const ByteText& key) const { return FindByIdOrAddress(key) != nullptr; }

void CKibbitDoc::AddContactFromChat(const ByteText& id, const ByteText& name, unsigned colour)
{
    AddContact(id, name, colour);
}

// Only the first contact with this ID is updated, and an unknown ID is ignored. Neither the
// modified flag nor the views are touched here.
void CKibbitDoc::ContactReported(const ByteText& id, const QString& address, int port)
{
    if (CChatter* contact = FindById(id)) {
        contact->SetAddress(address);
        contact->SetPort(port);
    }
}

CChatter* CKibbitDoc::at(int index) const
{
    if (index < 0 || index >= count()) return nullptr;
    return m_members[static_cast<size_t>(index)].get();
}

// Compares pointers, not IDs, so two contacts with the same ID still have their own positions; -1
// when the record isn't in the list.
int CKibbitDoc::indexOf(const CChatter* record) const
{
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].get() == record) return static_cast<int>(i);
    }
    return -1;
}

CChatter* CKibbitDoc::FindById(const ByteText& key) const
{
    for (const auto& m : m_members) {
        if (m->GetId().equalsIgnoringCase(key)) return m.get();
    }
    return nullptr;
}

CChatter* CKibbitDoc::FindByAddress(const ByteText& key) const
{
    for (const auto& m : m_members) {
        if (ByteText(m->GetAddress()).equalsIgnoringCase(key)) return m.get();
    }
    return nullptr;
}

// The whole list is searched by ID before any address is looked at, so a later contact's ID beats
// an earlier one's address.
CChatter* CKibbitDoc::FindByIdOrAddress(const ByteText& key) const
{
    if (CChatter* c = FindById(key)) return c;
    return FindByAddress(key);
}

CChatter* CKibbitDoc::AddContact(const ByteText& id, const ByteText& name, unsigned colour)
{
    auto record = std::make_unique<CChatter>();
    record->SetName(name);
    record->SetId(id);
    record->SetColor(colour);
    // Taken before the move, which empties record. The object itself stays where it is, even when
    // the vector grows.
    CChatter* added = record.get();
    m_members.push_back(std::move(record));
    SetModifiedFlag();
    UpdateAllViews(nullptr, DocumentUpdate::About(Hint::Appended, added));
    queueQuery(id);
    return added;
}

// Unlike AddContact(), this sets no flag, tells no view and queues no query; the caller sees to
// those.
void CKibbitDoc::appendRecord(std::unique_ptr<CChatter> record) { m_members.push_back(std::move(record)); }

void CKibbitDoc::removeAt(int index)
{
    if (index < 0 || index >= count()) return;
    m_members.erase(m_members.begin() + index);
}

void CKibbitDoc::DeleteContents() { m_members.clear(); }

void CKibbitDoc::RequeryMembers()
{
    if (!m_context.directory) return;
    const ListLock held(m_context.directory->list());
    m_context.directory->RemoveDirectoryRequests('?');
    for (const auto& m : m_members) queueQuery(m->GetId());
}

void CKibbitDoc::SetModifiedFlag(bool modified)
{
    // Saved at once: a change is never only in memory.
    if (modified && autoSaves() && autoSave()) modified = false;
    if (m_modified == modified) return;
    m_modified = modified;
    Q_EMIT modifiedChanged(modified);
}

void CKibbitDoc::UpdateAllViews(QObject* sender, const DocumentUpdate& update) { Q_EMIT updated(sender, update); }

CChatter* CKibbitDoc::AddPerson()
{
    ContactsUi::PersonEntry entry;
    if (!m_context.ui.runPersonDialog(nullptr, ContactsUi::PersonMode::Add, nullptr, entry)) return nullptr;
    return AddContact(entry.id, entry.name, entry.colour);
}

CChatter* CKibbitDoc::ChatWith()
{
    ContactsUi::PersonEntry entry;
    if (!m_context.ui.runPersonDialog(nullptr, ContactsUi::PersonMode::ChatWith, nullptr, entry)) return nullptr;
    // A person already listed under this ID is used as is, and the name and colour just entered
    // are dropped. For a new one the views get Appended first and StartChat after it, so they know
    // the record by then.
    CChatter* record = FindById(entry.id);
    if (!record) record = AddContact(entry.id, entry.name, entry.colour);
    UpdateAllViews(nullptr, DocumentUpdate::About(Hint::StartChat, record));
    return record;
}
