#pragma once

#include "contacts/ContactsUi.h"

#include <QDialog>
#include <QPushButton>
#include <QString>

#include <functional>

class CChatter;
class ColorButton;
class QLineEdit;

// The Add/Edit Person dialog: a person's Parlino ID, list name and chat colour.
// Add and Chat With modes only collect the values; Edit mode starts from a
// person and writes the new values into it on OK (Cancel leaves it untouched).
class CPersonDlg : public QDialog
{
    Q_OBJECT
public:
    using Mode = ContactsUi::PersonMode;

    // person is used in Edit mode only.
    // boxes: where the dialog's own messages go; beep: an ID left empty.
    CPersonDlg(QWidget* owner, Mode mode, CChatter* person, MessageBoxUi& boxes, std::function<void()> beep);

    // The values taken on OK (list name already completed).
    const QString& GetId() const { return m_id; }
    const QString& GetName() const { return m_name; }
    unsigned GetColor() const { return m_colour; }
    ContactsUi::PersonEntry entry() const { return {m_id, m_name, m_colour}; }

    QLineEdit* idEdit() const { return m_idEdit; }
    QLineEdit* nameEdit() const { return m_nameEdit; }
    ColorButton* colorButton() const { return m_colorButton; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

public Q_SLOTS:
    // OK: refuses an ID with a space (message, focus back on the ID) and an
    // empty ID (exclamation sound); otherwise completes the list name and closes.
    void accept() override;

private:
    void OnColorButton();

    Mode m_mode;
    MessageBoxUi& m_boxes;
    std::function<void()> m_beep;
    CChatter* m_person;
    QString m_id;
    QString m_name;
    unsigned m_colour = 0;
    QLineEdit* m_idEdit;
    QLineEdit* m_nameEdit;
    ColorButton* m_colorButton;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};
