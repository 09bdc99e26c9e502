#pragma once

#include "base/ui/Notices.h"

#include <QString>

class CChatter;
class QObject;

// What the contact list asks of the windows: its file dialogs, the person
// dialog, and (from CommonDialogsUi) message boxes and the
// colour chooser. The widgets layer implements it with real dialogs; tests
// with scripted answers. UI thread only.
class ContactsUi : public virtual CommonDialogsUi
{
public:
    // The list files' dialogs (filter "Parlino Lists (*.pnl)", default suffix
    // "pnl"): the chosen path, or empty when cancelled. start is a file or
    // folder to begin in; suggested the path offered for saving.
    virtual QString getOpenListPath(QObject* /*owner*/, const QString& /*start*/) { return {}; }
    virtual QString getSaveListPath(QObject* /*owner*/, const QString& /*suggested*/) { return {}; }

    // The Add/Edit Person dialog; false when cancelled. entry receives what was
    // entered (Add, Chat With); in Edit mode the dialog starts from person and
    // on OK writes the new values into it as well.
    enum class PersonMode { Add, ChatWith, Edit };
    struct PersonEntry {
        QString id, name;
        unsigned colour = 0;  // 0x00BBGGRR
    };
    virtual bool runPersonDialog(QObject* /*owner*/, PersonMode, CChatter* /*person*/, PersonEntry&) { return false; }
};
