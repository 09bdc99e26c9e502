#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class CChatter;

// Update hints the document sends to every view. Hints below 100 only repaint.
namespace Hint {
inline constexpr int Appended = 101;     // object: the new CChatter
inline constexpr int ListMode = 102;     // object: the mode 0..3 (as intptr_t)
inline constexpr int StartChat = 103;    // object: the CChatter
inline constexpr int Refresh = 104;      // the half-second refresh; no object
inline constexpr int ChatFonts = 105;    // chat font settings changed
} // namespace Hint

// The open contact list: the one document of the program, alive for the whole
// run. It owns its CChatter records in list order (a record's index is its
// item's index in the contact list view) and keeps a directory query queued
// for each member.
class CKibbitDoc : public QObject
{
    Q_OBJECT
public:
    CKibbitDoc();
    ~CKibbitDoc() override;

    // The process-wide document, set when it is constructed.
    static CKibbitDoc* instance();

    int count() const { return static_cast<int>(m_members.size()); }
    CChatter* at(int index) const;
    int indexOf(const CChatter* record) const;
    const std::vector<std::unique_ptr<CChatter>>& members() const { return m_members; }

    // First record whose ID / address equals text without regard to case.
    CChatter* FindById(const QString& text) const;
    CChatter* FindByAddress(const QString& text) const;
    CChatter* FindByIdOrAddress(const QString& text) const;

    // Appends a record, marks the list modified, sends hint 101 and queues a
    // directory query for the ID.
    CChatter* AddContact(const QString& id, const QString& name, unsigned colour);
    // Takes record ownership: appended without hint or query (loading).
    void appendRecord(std::unique_ptr<CChatter> record);
    // Removes and deletes the record at index.
    void removeAt(int index);
    // Deletes every record.
    void DeleteContents();
    // Replaces the queued directory queries with one per member, in list order.
    void RequeryMembers();

    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true);

    // Sends a hint to every view (sender: the view that caused it, or null).
    void UpdateAllViews(QObject* sender, int hint, void* object = nullptr);

Q_SIGNALS:
    void updated(QObject* sender, int hint, void* object);
    void modifiedChanged(bool modified);

private:
    std::vector<std::unique_ptr<CChatter>> m_members;
    bool m_modified = false;
};
