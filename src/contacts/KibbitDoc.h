#pragma once

#include "chat/ContactBook.h"
#include "directory/DirectoryService.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class CChatter;
class ContactsUi;
class DirectoryQueue;
class SettingsStore;

// Update hints the document sends to every view. Hints below 100 only repaint.
// What an update tells the document's views.
enum class Hint {
    Repaint,    // something shown changed: the views repaint
    Appended,   // a record was appended (with the new person)
    ListMode,   // the list's presentation changes (with the mode 0..3)
    StartChat,  // a chat starts with a record (with the person)
    Refresh,    // the half-second refresh of the states
    ChatFonts,  // the chat font settings changed
};

// One update the document sends to its views: the hint and what it is about.
struct DocumentUpdate {
    Hint hint = Hint::Repaint;
    CChatter* person = nullptr;  // Appended, StartChat
    int listMode = -1;           // ListMode

    static DocumentUpdate Plain(Hint hint) { return DocumentUpdate{hint, nullptr, -1}; }
    static DocumentUpdate About(Hint hint, CChatter* person) { return DocumentUpdate{hint, person, -1}; }
    static DocumentUpdate Mode(int mode) { return DocumentUpdate{Hint::ListMode, nullptr, mode}; }
};
Q_DECLARE_METATYPE(DocumentUpdate)

// The open contact list: the one document of the program, alive for the whole
// run. It owns its CChatter records in list order (a record's index is its
// item's index in the contact list view) and keeps a directory query queued
// for each member.
//
// It also carries the file commands the File menu calls (New, Open, Save, Save
// As, the four recent lists) with their questions and failure messages, asked
// through its ContactsUi. Views learn of changes through updated() (the
// hints) and rebuild on initialUpdate() after every New and Open.
//
// For the chat engine it is the contact book (colours, adding who asked);
// for the directory client the sink of presence answers.
class CKibbitDoc : public QObject, public ContactBook, public PresenceSink
{
    Q_OBJECT
public:
    struct Context {
        ContactsUi& ui;
        SettingsStore& settings;
        // Where the members' presence queries go; null: none are queued.
        DirectoryQueue* directory = nullptr;
        // True once the program is ending without asking anyone (a signal);
        // empty: never.
        std::function<bool()> exitRequested = {};
    };

    explicit CKibbitDoc(Context context);
    ~CKibbitDoc() override;

    int count() const { return static_cast<int>(m_members.size()); }
    CChatter* at(int index) const;
    int indexOf(const CChatter* record) const;
    const std::vector<std::unique_ptr<CChatter>>& members() const { return m_members; }

    // First record whose ID / address equals the key without regard to case
    // (ByteText::equalsIgnoringCase: a peer's or a file's bytes match only
    // the same bytes, or the same letters read the same way). A QString is a
    // text typed here (UTF-8).
    CChatter* FindById(const ByteText& key) const;
    CChatter* FindByAddress(const ByteText& key) const;
    CChatter* FindByIdOrAddress(const ByteText& key) const;
    CChatter* FindById(const QString& text) const { return FindById(ByteText(text)); }
    CChatter* FindByAddress(const QString& text) const { return FindByAddress(ByteText(text)); }
    CChatter* FindByIdOrAddress(const QString& text) const { return FindByIdOrAddress(ByteText(text)); }

    // Appends a record, marks the list modified, sends Hint::Appended and queues a
    // directory query for the ID.
    CChatter* AddContact(const ByteText& id, const ByteText& name, unsigned colour);
    CChatter* AddContact(const QString& id, const QString& name, unsigned colour)
    {
        return AddContact(ByteText(id), ByteText(name), colour);
    }
    // Takes record ownership: appended without hint or query (loading).
    void appendRecord(std::unique_ptr<CChatter> record);
    // Removes and deletes the record at index.
    void removeAt(int index);
    // Deletes every record.
    void DeleteContents();
    // Replaces the queued directory queries with one per member, in list order.
    void RequeryMembers();

    bool IsModified() const { return m_modified; }
    // Marks the list changed. With autoSaveList on, a list that has a file is
    // written to it at once (as Save does) and stays unmodified; a failure is
    // told once (until a save works again) and leaves the list modified.
    void SetModifiedFlag(bool modified = true);

    // Sends a hint to every view (sender: the view that caused it, or null).
    void UpdateAllViews(QObject* sender, const DocumentUpdate& update);
    void UpdateAllViews(QObject* sender, Hint hint) { UpdateAllViews(sender, DocumentUpdate::Plain(hint)); }

    // ContactBook
    unsigned ContactColour(const ByteText& key) const override;
    bool HoldsContact(const ByteText& key) const override;
    void AddContactFromChat(const ByteText& id, const ByteText& name, unsigned colour) override;
    // PresenceSink
    void ContactReported(const ByteText& id, const QString& address, int port) override;

    // ---- list-level commands
    // Add Person (32771): the person dialog in Add mode; on OK the person is
    // appended (AddContact). Returns the new record, or null when cancelled.
    CChatter* AddPerson();
    // Chat With... (32796): the person dialog in Chat With mode; on OK the
    // first member with that ID (any case), else a new one, gets Hint::StartChat.
    CChatter* ChatWith();

    // ---- the list file
    // The full path of the list; empty while it has never been saved.
    const QString& GetPathName() const { return m_pathName; }
    // The file name of the list, or "Untitled".
    QString GetTitle() const;

    // Document steps. OnNewDocument: an empty, unnamed, unmodified list and no
    // '?' queries. OnOpenDocument: reads a list file (a file of length zero is
    // an empty list) and queues a query per member; on failure it tells the
    // user and returns false, keeping the list when the file could not be
    // read, replacing it by a new list when the file is not a list file.
    // OnSaveDocument: writes the list through a temporary file renamed over
    // the old one, so a failed save leaves the previous file whole; on failure
    // it tells the user and the list stays modified.
    bool OnNewDocument();
    bool OnOpenDocument(const QString& path);
    bool OnSaveDocument(const QString& path);
    // Stores the path (empty when never saved) as lastDocument (unless no
    // list was made, opened or changed in this run), removes the '?' queries
    // and empties the list. Does nothing on a closed list (until
    // the next New or Open); the application's exit calls it when the main
    // window did not.
    void OnCloseDocument();
    bool IsClosed() const { return m_closed; }
    // Offers to save a modified list ("Save changes to %1?"): true to go on
    // (saved, or not wanted), false when the user cancelled or saving failed.
    bool SaveModified();
    // An exit nobody can be asked about (SIGTERM, SIGINT, SIGHUP): a modified
    // list with a file is saved to it, without a question; an untitled one,
    // or one whose file cannot be written, goes to the recovered-list file in
    // the data folder. Nothing is shown. False when neither could be written.
    bool KeepChangesForExit();
    // Start-up: a list kept in the recovered-list file is offered; on Yes it
    // becomes the open list, untitled and modified. The file goes once it was
    // answered (and, on Yes, read); a question ended by the exit keeps it.
    void OfferRecoveredList();

    // ---- File menu
    void OnFileNew();
    // Asks for a list file, then opens it.
    void OnFileOpen();
    // Opens a list (menu, drop, command line): asks to save the current one
    // first; a list that is open already stays as it is. True when open.
    bool OpenDocumentFile(const QString& path);
    bool OnFileSave();
    bool OnFileSaveAs();
    // The recent lists, newest first (at most four); one that can no longer
    // be opened is dropped from them.
    QStringList recentFiles() const;
    bool OpenRecentFile(int index);

    // Start-up: the list named on the command line, else the last list, else
    // (with autoSaveList on) the default list in the data folder, made empty
    // when missing; else, also when the one tried fails, a new list.
    void OpenInitialList(const QString& commandLineList);

Q_SIGNALS:
    void updated(QObject* sender, const DocumentUpdate& update);
    void modifiedChanged(bool modified);
    // After every New and Open (and close): views rebuild from the member list.
    void initialUpdate();
    void pathNameChanged(const QString& path);
    void recentFilesChanged(const QStringList& files);

private:
    enum class OpenOutcome { Loaded, Cancelled, NotRead, BadFormat };
    OpenOutcome LoadFile(const QString& path);
    OpenOutcome OpenFile(const QString& path);
    bool DoSave(const QString& path);
    // The list file written through a temporary file renamed over the old
    // one; on failure why holds the reason, or is empty when writing failed.
    bool WriteListFile(const QString& path, QString* why) const;
    bool exitRequested() const { return m_context.exitRequested && m_context.exitRequested(); }
    bool autoSaves() const;
    // Writes a changed list to its file (autoSaveList); false when it failed.
    bool autoSave();
    // The default list opened, or made empty and named; false when neither.
    bool openDefaultList();
    bool DoFileSave();
    void SetPathName(const QString& path);
    void ReplaceMembers(std::vector<std::unique_ptr<CChatter>> records);
    void setRecentFiles(const QStringList& files);
    void queueQuery(const ByteText& id);
    void tell(const QString& text) const;

    Context m_context;
    std::vector<std::unique_ptr<CChatter>> m_members;
    bool m_modified = false;
    bool m_closed = false;
    // An automatic save failed and was told; told again only after one worked.
    bool m_autoSaveFailureTold = false;
    // A list was made or opened (New, Open, Save As) since the program started.
    bool m_opened = false;
    QString m_pathName;
};
