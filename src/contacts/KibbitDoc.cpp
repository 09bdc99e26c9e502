#include "contacts/KibbitDoc.h"

#include "app/AppUi.h"
#include "app/KibbitApp.h"
#include "contacts/Chatter.h"

namespace {

CKibbitDoc* g_document = nullptr;

constexpr int kQueryInterval = 60;
constexpr int kQueryRetries = 5;

void queueQuery(CKibbitApp* app, const QString& id)
{
    app->AddDirectoryRequest(id.toUtf8(), '?', kQueryInterval, kQueryRetries);
}

}  // namespace

CKibbitDoc::CKibbitDoc() { g_document = this; }

CKibbitDoc::~CKibbitDoc()
{
    if (g_document == this) g_document = nullptr;
}

CKibbitDoc* CKibbitDoc::instance() { return g_document; }

CChatter* CKibbitDoc::at(int index) const
{
    if (index < 0 || index >= count()) return nullptr;
    return m_members[static_cast<size_t>(index)].get();
}

int CKibbitDoc::indexOf(const CChatter* record) const
{
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].get() == record) return static_cast<int>(i);
    }
    return -1;
}

CChatter* CKibbitDoc::FindById(const QString& text) const
{
    for (const auto& m : m_members) {
        if (m->GetId().compare(text, Qt::CaseInsensitive) == 0) return m.get();
    }
    return nullptr;
}

CChatter* CKibbitDoc::FindByAddress(const QString& text) const
{
    for (const auto& m : m_members) {
        if (m->GetAddress().compare(text, Qt::CaseInsensitive) == 0) return m.get();
    }
    return nullptr;
}

CChatter* CKibbitDoc::FindByIdOrAddress(const QString& text) const
{
    if (CChatter* c = FindById(text)) return c;
    return FindByAddress(text);
}

CChatter* CKibbitDoc::AddContact(const QString& id, const QString& name, unsigned colour)
{
    auto record = std::make_unique<CChatter>();
    record->SetName(name);
    record->SetId(id);
    record->SetColor(colour);
    CChatter* added = record.get();
    m_members.push_back(std::move(record));
    SetModifiedFlag();
    UpdateAllViews(nullptr, Hint::Appended, added);
    if (CKibbitApp* app = CKibbitApp::instance()) {
        auto g = app->DirectoryQueue().guard();
        queueQuery(app, id);
    }
    return added;
}

void CKibbitDoc::appendRecord(std::unique_ptr<CChatter> record) { m_members.push_back(std::move(record)); }

void CKibbitDoc::removeAt(int index)
{
    if (index < 0 || index >= count()) return;
    m_members.erase(m_members.begin() + index);
}

void CKibbitDoc::DeleteContents() { m_members.clear(); }

void CKibbitDoc::RequeryMembers()
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return;
    app->RemoveDirectoryRequests('?');
    auto g = app->DirectoryQueue().guard();
    for (const auto& m : m_members) queueQuery(app, m->GetId());
}

void CKibbitDoc::SetModifiedFlag(bool modified)
{
    if (m_modified == modified) return;
    m_modified = modified;
    Q_EMIT modifiedChanged(modified);
}

void CKibbitDoc::UpdateAllViews(QObject* sender, int hint, void* object) { Q_EMIT updated(sender, hint, object); }

CChatter* CKibbitDoc::AddPerson()
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return nullptr;
    AppUi::PersonEntry entry;
    if (!app->ui().runPersonDialog(nullptr, AppUi::PersonMode::Add, nullptr, entry)) return nullptr;
    return AddContact(entry.id, entry.name, entry.colour);
}

CChatter* CKibbitDoc::ChatWith()
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return nullptr;
    AppUi::PersonEntry entry;
    if (!app->ui().runPersonDialog(nullptr, AppUi::PersonMode::ChatWith, nullptr, entry)) return nullptr;
    CChatter* record = FindById(entry.id);
    if (!record) record = AddContact(entry.id, entry.name, entry.colour);
    UpdateAllViews(nullptr, Hint::StartChat, record);
    return record;
}
