#pragma once

// A fake of the preferences' user interface: the identity dialog.
#include "prefs/PrefsUi.h"

class ScriptedPrefsUi : public PrefsUi
{
public:
    bool runIdentityDialog(UserIdentity::Values& identity) override
    {
        ++identityDialogs;
        if (!identityAnswer) return false;
        identity = identityToEnter;
        return true;
    }
    // The identity dialog enters identityToEnter when identityAnswer is set;
    // otherwise it is left with Escape.
    bool identityAnswer = false;
    UserIdentity::Values identityToEnter;
    int identityDialogs = 0;
};
