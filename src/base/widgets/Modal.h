#pragma once

#include <QDialog>
#include <QPointer>

// Runs a heap-allocated dialog modally and deletes it afterwards. Its owner
// may be destroyed inside the modal loop (a peer closes its chat window, the
// session ends), taking the dialog with it; the guard notices, so nothing is
// deleted twice. A dialog that went away that way yields gone.
inline int RunModal(QDialog* dialog, int gone = QDialog::Rejected)
{
    QPointer<QDialog> guard(dialog);
    const int result = dialog->exec();
    if (!guard) return gone;
    delete guard.data();
    return result;
}
