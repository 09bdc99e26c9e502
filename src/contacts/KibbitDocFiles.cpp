// The list document's file commands: New, Open, Save, Save As, the recent
// lists, the question before a modified list is dropped, and the last list
// remembered for the next start.
#include "contacts/ContactKeys.h"
#include "contacts/KibbitDoc.h"

#include "base/files/Folders.h"
#include "base/settings/SettingsStore.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "contacts/Chatter.h"
#include "contacts/ContactTexts.h"
#include "contacts/ContactsUi.h"
#include "contacts/ListFile.h"
#include "directory/DirectoryQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr int kRecentCount = 4;

QString absolutePath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// A name typed without extension gets ".pnl", as the file dialog promises.
QString withDefaultSuffix(const QString& path)
{
    const QFileInfo info(path);
    if (!info.suffix().isEmpty() || info.fileName().endsWith(QLatin1Char('.'))) return path;
    return path + QLatin1Char('.') + ContactText::DefaultSuffix;
}

}  // namespace

void CKibbitDoc::tell(const QString& text) const
{
    m_context.ui.messageBox(nullptr, text, Text::Parlino, Mb::Ok | Mb::IconExclamation);
}

QString CKibbitDoc::GetTitle() const
{
    return m_pathName.isEmpty() ? ContactText::Untitled : QFileInfo(m_pathName).fileName();
}

void CKibbitDoc::SetPathName(const QString& path)
{
    m_pathName = path;
    m_opened = true;
    if (!path.isEmpty()) {
        QStringList files = recentFiles();
        files.removeAll(path);
        files.prepend(path);
        setRecentFiles(files);
    }
    Q_EMIT pathNameChanged(m_pathName);
}

QStringList CKibbitDoc::recentFiles() const { return m_context.settings.recentFiles(); }

void CKibbitDoc::setRecentFiles(const QStringList& files)
{
    m_context.settings.setRecentFiles(files.mid(0, kRecentCount));
    Q_EMIT recentFilesChanged(m_context.settings.recentFiles());
}

void CKibbitDoc::ReplaceMembers(std::vector<std::unique_ptr<CChatter>> records)
{
    DeleteContents();
    m_members = std::move(records);
}

// ---------------------------------------------------------------- document steps

bool CKibbitDoc::OnNewDocument()
{
    DeleteContents();
    m_pathName.clear();
    Q_EMIT pathNameChanged(m_pathName);
    SetModifiedFlag(false);
    m_closed = false;
    m_opened = true;
    if (m_context.directory) m_context.directory->RemoveDirectoryRequests('?');
    return true;
}

CKibbitDoc::OpenOutcome CKibbitDoc::LoadFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        tell(ContactText::FileNotFound.arg(path));
        return OpenOutcome::NotRead;
    }
    // A folder, device or pipe is refused before it is opened: a pipe would
    // block the open and a device might never end.
    if (!info.isFile()) {
        tell(ContactText::OpenFailedBecause.arg(path, ContactText::NotAPlainFile));
        return OpenOutcome::NotRead;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        tell(ContactText::OpenFailedBecause.arg(path, file.errorString()));
        return OpenOutcome::NotRead;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        tell(ContactText::OpenFailedBecause.arg(path, file.errorString()));
        return OpenOutcome::NotRead;
    }
    file.close();

    ListFile::Records records;
    if (!bytes.isEmpty()) {
        ListFile::ReadResult result = ListFile::Read(bytes);
        if (result.status != ListFile::Status::Ok) {
            // The list shown so far stays alive while the box is up: views
            // keep pointing at its records until the new list replaces them.
            tell(ContactText::UnexpectedFormat);
            return OpenOutcome::BadFormat;
        }
        records = std::move(result.records);
    }
    ReplaceMembers(std::move(records));
    SetModifiedFlag(false);
    m_closed = false;
    RequeryMembers();
    return OpenOutcome::Loaded;
}

bool CKibbitDoc::OnOpenDocument(const QString& path)
{
    switch (LoadFile(path)) {
    case OpenOutcome::Loaded:
        return true;
    case OpenOutcome::BadFormat:
        OnNewDocument();
        return false;
    default:
        return false;
    }
}

bool CKibbitDoc::WriteListFile(const QString& path, QString* why) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString();
        return false;
    }
    const QByteArray bytes = ListFile::Write(m_members);
    // Nothing replaces the old file unless every byte was written and flushed;
    // the temporary file goes away with the QSaveFile otherwise.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        why->clear();
        return false;
    }
    return true;
}

bool CKibbitDoc::autoSaves() const
{
    return !m_closed && !m_pathName.isEmpty() && m_context.settings.readInt(Keys::autoSaveList) != 0;
}

bool CKibbitDoc::autoSave()
{
    QString why;
    if (WriteListFile(m_pathName, &why)) {
        m_autoSaveFailureTold = false;
        return true;
    }
    // Said once: a list that cannot be written must not put up a box per
    // change. It stays modified, so Save and the exit still ask.
    if (!m_autoSaveFailureTold) {
        m_autoSaveFailureTold = true;
        tell(why.isEmpty() ? ContactText::SaveFailed : ContactText::SaveFailedBecause.arg(m_pathName, why));
    }
    return false;
}

bool CKibbitDoc::OnSaveDocument(const QString& path)
{
    QString why;
    if (!WriteListFile(path, &why)) {
        tell(why.isEmpty() ? ContactText::SaveFailed : ContactText::SaveFailedBecause.arg(path, why));
        return false;
    }
    SetModifiedFlag(false);
    return true;
}

void CKibbitDoc::OnCloseDocument()
{
    if (m_closed) return;
    m_closed = true;
    // Closed before start-up opened any list (the main window closed early)
    // and unchanged: the last list stays the one to open next time.
    if (m_opened || m_modified) m_context.settings.writeText(Keys::lastDocument, m_pathName);
    if (m_context.directory) m_context.directory->RemoveDirectoryRequests('?');
    DeleteContents();
    SetModifiedFlag(false);
    Q_EMIT initialUpdate();
}

bool CKibbitDoc::SaveModified()
{
    if (!IsModified()) return true;
    switch (m_context.ui.messageBox(nullptr, ContactText::SaveChanges.arg(GetTitle()), Text::Parlino,
                                    Mb::YesNoCancel | Mb::IconQuestion)) {
    case IDYES:
        return DoFileSave();
    case IDNO:
        return true;
    default:
        return false;
    }
}

bool CKibbitDoc::KeepChangesForExit()
{
    if (m_closed || !IsModified()) return true;
    QString why;
    if (!m_pathName.isEmpty() && WriteListFile(m_pathName, &why)) {
        SetModifiedFlag(false);
        return true;
    }
    // No file, or one that cannot be written now: the next start offers it.
    if (!WriteListFile(AppFolders::recoveredListFile(), &why)) return false;
    SetModifiedFlag(false);
    return true;
}

void CKibbitDoc::OfferRecoveredList()
{
    const QString path = AppFolders::recoveredListFile();
    if (!QFileInfo(path).isFile()) return;
    const int answer =
        m_context.ui.messageBox(nullptr, ContactText::OpenRecovered, Text::Parlino, Mb::YesNo | Mb::IconQuestion);
    // A question the exit ended was never answered: the list waits for the next start.
    if (exitRequested()) return;
    if (answer == IDYES) {
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (file.error() != QFileDevice::NoError) {
            tell(ContactText::OpenFailedBecause.arg(path, file.errorString()));
            return;
        }
        ListFile::ReadResult result = ListFile::Read(bytes);
        if (!bytes.isEmpty() && result.status != ListFile::Status::Ok) {
            tell(ContactText::UnexpectedFormat);
        } else {
            // The list shown so far was saved or unchanged: nothing of it is lost.
            OnNewDocument();
            ReplaceMembers(std::move(result.records));
            SetModifiedFlag(true);
            RequeryMembers();
            Q_EMIT initialUpdate();
        }
    }
    QFile::remove(path);
}

// ---------------------------------------------------------------- commands

bool CKibbitDoc::DoSave(const QString& path)
{
    QString target = path;
    if (target.isEmpty()) {
        const QString suggested =
            m_pathName.isEmpty() ? ContactText::Untitled + QLatin1Char('.') + ContactText::DefaultSuffix : m_pathName;
        target = m_context.ui.getSaveListPath(nullptr, suggested);
        if (target.isEmpty()) return false;
        target = absolutePath(withDefaultSuffix(target));
    }
    if (!OnSaveDocument(target)) return false;
    SetPathName(target);
    return true;
}

bool CKibbitDoc::DoFileSave()
{
    // A list that cannot be written where it is goes through Save As.
    const QFileInfo info(m_pathName);
    if (m_pathName.isEmpty() || (info.exists() && !info.isWritable())) return DoSave(QString());
    return DoSave(m_pathName);
}

bool CKibbitDoc::OnFileSave() { return DoFileSave(); }

bool CKibbitDoc::OnFileSaveAs() { return DoSave(QString()); }

void CKibbitDoc::OnFileNew()
{
    if (!SaveModified()) return;
    OnNewDocument();
    Q_EMIT initialUpdate();
}

void CKibbitDoc::OnFileOpen()
{
    const QString start = m_pathName.isEmpty() ? QString() : QFileInfo(m_pathName).absolutePath();
    const QString path = m_context.ui.getOpenListPath(nullptr, start);
    if (path.isEmpty()) return;
    OpenDocumentFile(path);
}

CKibbitDoc::OpenOutcome CKibbitDoc::OpenFile(const QString& path)
{
    const QString target = absolutePath(path);
    // The list on screen is the one asked for: nothing to do.
    if (!m_closed && !m_pathName.isEmpty() && target == m_pathName) return OpenOutcome::Loaded;
    if (!SaveModified()) return OpenOutcome::Cancelled;
    const OpenOutcome outcome = LoadFile(target);
    switch (outcome) {
    case OpenOutcome::Loaded:
        SetPathName(target);
        Q_EMIT initialUpdate();
        break;
    case OpenOutcome::BadFormat:
        OnNewDocument();
        Q_EMIT initialUpdate();
        break;
    default:
        break;
    }
    return outcome;
}

bool CKibbitDoc::OpenDocumentFile(const QString& path) { return OpenFile(path) == OpenOutcome::Loaded; }

bool CKibbitDoc::OpenRecentFile(int index)
{
    const QStringList files = recentFiles();
    if (index < 0 || index >= files.size()) return false;
    const OpenOutcome outcome = OpenFile(files[index]);
    // A list that is gone or damaged leaves the menu; a cancelled question does not.
    if (outcome == OpenOutcome::NotRead || outcome == OpenOutcome::BadFormat) {
        QStringList left = recentFiles();
        left.removeAll(files[index]);
        setRecentFiles(left);
    }
    return outcome == OpenOutcome::Loaded;
}

bool CKibbitDoc::openDefaultList()
{
    const QString path = AppFolders::defaultListFile();
    if (QFileInfo::exists(path)) return OpenDocumentFile(path);
    // Made at once, so the list has its file (and comes back at the next
    // start) before the first person is added.
    OnNewDocument();
    QString why;
    if (!WriteListFile(path, &why)) return false;
    SetPathName(path);
    Q_EMIT initialUpdate();
    return true;
}

void CKibbitDoc::OpenInitialList(const QString& commandLineList)
{
    if (!commandLineList.isEmpty()) {
        if (OpenDocumentFile(commandLineList)) return;
    } else {
        const QString last = m_context.settings.readText(Keys::lastDocument);
        if (!last.isEmpty()) {
            if (OpenDocumentFile(last)) return;
        } else if (m_context.settings.readInt(Keys::autoSaveList) != 0 && openDefaultList()) {
            return;
        }
    }
    OnFileNew();
}
