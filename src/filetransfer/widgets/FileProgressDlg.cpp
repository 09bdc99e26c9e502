#include "filetransfer/widgets/FileProgressDlg.h"

#include "base/text/DataSize.h"
#include "base/widgets/PeerTextWidgets.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTexts.h"
#include "security/SecurityTexts.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* plainLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

FileProgressDlg::FileProgressDlg(CFileSocket& connection, const QString& caption, const QString& peerLabel)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
    , m_connection(&connection)
{
    setWindowTitle(caption);
    setModal(false);
    // Never outlives its connection.
    connect(&connection, &QObject::destroyed, this, [this] {
        if (!m_released) Release();
    });
    auto* fields = new QGridLayout;
    fields->addWidget(plainLabel(FileText::FileLabel), 0, 0);
    fields->addWidget(new ElidedLabel(connection.GetFileName(), "fileName"), 0, 1);
    fields->addWidget(plainLabel(peerLabel), 1, 0);
    fields->addWidget(new ElidedLabel(connection.GetPeerName(), "peer"), 1, 1);
    fields->addWidget(plainLabel(FileText::ProgressSizeLabel), 2, 0);
    m_size = plainLabel(DataSizeProgress(connection.GetBytesDone(), connection.GetFileSize()));
    m_size->setObjectName(QStringLiteral("size"));
    fields->addWidget(m_size, 2, 1);
    // Whether the file travels encrypted, in words (nothing with encryption off).
    if (const QString security = connection.securityWords(); !security.isEmpty()) {
        fields->addWidget(plainLabel(SecurityText::StateLabel), 3, 0);
        fields->addWidget(new ElidedLabel(security, "security"), 3, 1);
    }
    fields->setColumnStretch(1, 1);

    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("progress"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_note = plainLabel(QString());
    m_note->setObjectName(QStringLiteral("note"));
    m_note->hide();
    m_cancel = new QPushButton(FileText::Cancel);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &FileProgressDlg::cancel);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_cancel);
    row->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_bar);
    layout->addWidget(m_note);
    layout->addLayout(row);
    setMinimumWidth(360);
}

void FileProgressDlg::SetProgress(int percent)
{
    m_bar->setValue(std::clamp(percent, 0, 100));
    if (const CFileSocket* c = m_connection.data()) {
        m_size->setText(DataSizeProgress(c->GetBytesDone(), c->GetFileSize()));
    }
}

void FileProgressDlg::SetNote(const QString& note)
{
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

void FileProgressDlg::Release()
{
    m_released = true;
    m_connection = nullptr;
    hide();
    deleteLater();
}

void FileProgressDlg::cancel()
{
    if (m_released) return;
    // The connection closes and releases this window.
    if (CFileSocket* c = m_connection.data()) {
        c->Cancel();
    } else {
        Release();
    }
}

void FileProgressDlg::reject() { cancel(); }

void FileProgressDlg::closeEvent(QCloseEvent* event)
{
    if (!m_released) {
        event->ignore();
        cancel();
        return;
    }
    QDialog::closeEvent(event);
}

CSendFileDlg::CSendFileDlg(CFileSocket& connection)
    : FileProgressDlg(connection, FileText::SendCaption, FileText::ToLabel)
{
    setObjectName(QStringLiteral("sendFileDlg"));
}

CReceiveFileDlg::CReceiveFileDlg(CFileSocket& connection)
    : FileProgressDlg(connection, FileText::ReceiveCaption, FileText::FromLabel)
{
    setObjectName(QStringLiteral("receiveFileDlg"));
}

FileProgressView* OpenFileProgressWindow(CFileSocket& connection, bool sending)
{
    FileProgressDlg* dialog = sending ? static_cast<FileProgressDlg*>(new CSendFileDlg(connection))
                                      : static_cast<FileProgressDlg*>(new CReceiveFileDlg(connection));
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->show();
    // Painted now: the first block may be followed by many without a pause.
    dialog->repaint();
    return dialog;
}
