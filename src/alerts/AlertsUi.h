#pragma once

#include "alerts/AlertDisplay.h"
#include "base/ui/Notices.h"

#include <QString>

#include <functional>

class QObject;

// What the alerts ask of the windows: the "Send Alert" dialog, the "Alert!"
// window, and (from CommonDialogsUi) message boxes. The widgets layer
// implements it with real dialogs; tests with scripted answers. UI thread only.
class AlertsUi : public virtual CommonDialogsUi
{
public:
    // The "Send Alert" dialog's state.
    struct SendAlertEntry {
        // In: the stored choice (1 all online contacts, 0 the selected ones).
        // Out: the choice the user last clicked, which is what gets stored; a
        // choice the dialog forced when nobody was selected is not.
        int choice = 1;
        // In: somebody is selected in the contact list.
        bool anySelected = false;
        // Out: "Send To All Green" was checked when OK was pressed.
        bool sendToAll = true;
        // Out: the alert text, line breaks as LF.
        QString text;
    };
    // The modal "Send Alert" dialog; true when the user pressed OK.
    virtual bool runSendAlertDialog(QObject* /*owner*/, SendAlertEntry& /*entry*/) { return false; }

    // Opens an "Alert!" window, which is not modal: it shows the alert until
    // the user closes it, and runs closed then (also when it goes at exit).
    // False when no window could be opened (closed is not run).
    virtual bool showAlertDialog(const AlertDisplay& /*alert*/, std::function<void()> /*closed*/) { return false; }
};
