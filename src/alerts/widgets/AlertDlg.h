#pragma once

#include "alerts/AlertDisplay.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;

// "Alert!": who sent an alert, from where and when, above the text in a
// read-only box that scrolls. It has no buttons: the close box (or Escape)
// closes it, and it deletes itself then. It comes to the front when shown.
class CAlertDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAlertDlg(const AlertDisplay& alert, QWidget* parent = nullptr);

    QLabel* field(const char* name) const;
    QPlainTextEdit* textBox() const { return m_text; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPlainTextEdit* m_text;
};
