#pragma once

// One setting of the section "Version 1.0": its name as the settings file
// spells it (lookups ignore case), its type and default, and whether it is a
// secret (kept in the desktop keyring, never in the file). Each part of the
// program declares the keys it owns in its own keys header, in namespace Keys.
enum class SettingType { Int, Text, Bytes };

struct SettingKey {
    const char* name;
    SettingType type = SettingType::Int;
    int intDefault = 0;
    // Text keys: the default text (UTF-8); null reads as a null string.
    const char* textDefault = nullptr;
    // Bytes keys: the 4-byte float they hold by default.
    float floatDefault = 0.f;
    bool secret = false;
};
