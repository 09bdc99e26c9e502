#pragma once

#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTransferUi.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;

// A transfer's progress window: the file, the peer, a bar from 0 to 100, a
// line under it when there is something to say ("Resuming at 62 %") and
// Cancel, which ends the transfer on both sides. Modeless and without a
// parent; its connection owns it (at most one per connection) and releases
// it when the transfer ends. Closing the window cancels as Cancel does.
class FileProgressDlg : public QDialog, public FileProgressView
{
    Q_OBJECT
public:
    void SetProgress(int percent) override;
    void SetNote(const QString& note) override;
    void Release() override;

    QProgressBar* bar() const { return m_bar; }
    // How much of the file is through: "12.3 MB of 28.6 MB (30,000,000 bytes)".
    QLabel* sizeLabel() const { return m_size; }
    QLabel* note() const { return m_note; }
    QPushButton* cancelButton() const { return m_cancel; }
    CFileSocket* connection() const { return m_connection.data(); }

    void reject() override;

protected:
    FileProgressDlg(CFileSocket& connection, const QString& caption, const QString& peerLabel);
    void closeEvent(QCloseEvent* event) override;

private:
    void cancel();

    QPointer<CFileSocket> m_connection;
    QProgressBar* m_bar;
    QLabel* m_size;
    QLabel* m_note;
    QPushButton* m_cancel;
    bool m_released = false;
};

// "Send File": File and To.
class CSendFileDlg : public FileProgressDlg
{
    Q_OBJECT
public:
    explicit CSendFileDlg(CFileSocket& connection);
};

// "Receive File": File and From.
class CReceiveFileDlg : public FileProgressDlg
{
    Q_OBJECT
public:
    explicit CReceiveFileDlg(CFileSocket& connection);
};

// The progress window for the connection, shown and painted at once.
FileProgressView* OpenFileProgressWindow(CFileSocket& connection, bool sending);
