#pragma once

#include "chat/PeerInfo.h"

#include <QDialog>

class QLabel;
class QPushButton;
struct FileOffer;

// "File Request!": who offers which file of what size, Yes (the default) and
// No. exec() returns 1 for Yes, 2 for No (Escape, the close box too) and 3
// when the offer's connection goes while the dialog is open, after which the
// dialog never touches the offer again.
class CFileRequestDlg : public QDialog, public RequestDialogLink
{
    Q_OBJECT
public:
    explicit CFileRequestDlg(FileOffer* offer, QWidget* parent = nullptr);
    ~CFileRequestDlg() override;

    void requestDestroyed() override;
    void reject() override;

    QPushButton* yesButton() const { return m_yes; }
    QPushButton* noButton() const { return m_no; }
    QLabel* sizeLabel() const { return m_size; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    FileOffer* m_offer;
    QPushButton* m_yes;
    QPushButton* m_no;
    QLabel* m_size;
};
