#include "app/AppUi.h"

#include "app/MessageBox.h"

int AppUi::messageBox(QObject*, const QString&, const QString&, unsigned type)
{
    // A box that is never shown is answered as if the user had dismissed it.
    switch (type & Mb::ButtonsMask) {
    case Mb::Ok:
        return IDOK;
    case Mb::YesNo:
        return IDNO;
    default:
        return IDCANCEL;
    }
}
