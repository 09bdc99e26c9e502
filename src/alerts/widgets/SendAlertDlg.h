#pragma once

#include "alerts/AlertsUi.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// "Send Alert": the alert text and who gets it. Enter starts a new line in
// the text; OK is a command of its own, never the default button, so only
// pressing it sends. The radio buttons start from the stored choice; with
// nobody selected "Send To All Green" is checked and "Send To Selected Green"
// disabled, without changing the choice that OK stores. Only a click changes
// that choice.
class CSendAlertDlg : public QDialog
{
    Q_OBJECT
public:
    // boxes: where the dialog's own messages go.
    CSendAlertDlg(const AlertsUi::SendAlertEntry& entry, MessageBoxUi& boxes, QWidget* parent = nullptr);

    // What OK took (choice, sendToAll, text).
    const AlertsUi::SendAlertEntry& entry() const { return m_entry; }

    QPlainTextEdit* textEdit() const { return m_text; }
    QRadioButton* selectedButton() const { return m_toSelected; }
    QRadioButton* allButton() const { return m_toAll; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void OnOK();

    AlertsUi::SendAlertEntry m_entry;
    MessageBoxUi& m_boxes;
    int m_choice;
    QPlainTextEdit* m_text;
    QRadioButton* m_toSelected;
    QRadioButton* m_toAll;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
