#include "filetransfer/FileTransfers.h"

#include "base/files/Folders.h"
#include "base/net/LocalAddress.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "filetransfer/FileListenSocket.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTexts.h"
#include "filetransfer/FileTransferUi.h"
#include "filetransfer/PartialFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

FileTransfers::FileTransfers(Context context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
    connect(&m_sweep, &QTimer::timeout, this, [this] { partialFiles().sweep(QDateTime::currentDateTimeUtc()); });
}

FileTransfers::~FileTransfers() { CloseAll(); }

bool FileTransfers::Listen(quint16 port)
{
    m_listener = std::make_unique<CFileListenSocket>(*this);
    return m_listener->Listen(m_context.localAddress.bindAddress(), port, Backlog);
}

ServiceListener* FileTransfers::listener() const { return m_listener ? m_listener->server() : nullptr; }

QString FileTransfers::ChooseFileToSend(QObject* owner) { return m_context.ui.getSendFilePath(owner); }

bool FileTransfers::SendFile(QObject* owner, const QString& path, const QString& peerId, const QString& address)
{
    // A pipe or a device would block or never end: only plain files go.
    const QFileInfo info(path);
    auto file = std::make_unique<QFile>(path);
    QString reason;
    if (info.exists() && !info.isFile()) {
        reason = FileText::NotAPlainFile;
    } else if (!file->open(QIODevice::ReadOnly)) {
        reason = file->errorString();
    }
    if (!reason.isEmpty()) {
        m_context.ui.messageBox(owner, FileText::CannotSend.arg(path, reason), Text::Parlino,
                                Mb::Ok | Mb::IconExclamation);
        return false;
    }
    auto* connection = new CFileSocket(*this, std::move(file), info.fileName(), peerId, address);
    m_transfers.append(connection);
    connection->Start(m_context.ports.file);
    return true;
}

PartialFiles& FileTransfers::partialFiles()
{
    if (!m_partialFiles) {
        if (m_partialList.isEmpty()) m_partialList = AppFolders::dataFolder() + QStringLiteral("/partial-files");
        m_partialFiles = std::make_unique<PartialFiles>(m_partialList);
    }
    return *m_partialFiles;
}

void FileTransfers::setPartialFilesList(const QString& path)
{
    m_partialList = path;
    m_partialFiles.reset();
}

void FileTransfers::StartSweeping()
{
    partialFiles().sweep(QDateTime::currentDateTimeUtc());
    m_sweep.start(24 * 60 * 60 * 1000);
}

void FileTransfers::CloseAll()
{
    // The listener goes first, so no newly accepted connection can join the list while the loop
    // empties it.
    m_listener.reset();
    // Each connection takes itself out of the list as it goes.
    while (CFileSocket* c = m_transfers.at(0)) {
        c->Close();
        c->Destroy();
        // Deleted directly rather than left to the event loop, since each connection holds a
        // reference to this object.
        delete c;
    }
}
