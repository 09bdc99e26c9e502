#pragma once

#include "base/settings/UserIdentity.h"
#include "base/ui/Notices.h"

// What the Preferences sheet and the first-run dialog ask of the windows:
// the identity dialog, and (from CommonDialogsUi) message boxes and the
// colour chooser.
class PrefsUi : public virtual CommonDialogsUi
{
public:
    // The first-run identity dialog, filled from identity; false when the
    // user left it without "Done", true with the three texts as typed.
    virtual bool runIdentityDialog(UserIdentity::Values& /*identity*/) { return false; }
};
