#pragma once

#include "base/platform/Services.h"

#include <memory>

class SoundBackend;

// The desktop's sound: one effect at a time, a new sound replaces a playing one.
// Sound files play through the sound module, loaded at the first one.
class QtSoundPlayer : public SoundPlayer
{
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;
    void play(const QString& path) override;
    void playDefault() override;
    void beep() override;

private:
    std::unique_ptr<SoundBackend> m_backend;
    bool m_loadTried = false;
};

class QtKeyboardState : public KeyboardState
{
public:
    bool shiftDown() const override;
    bool scrollLockOn() const override;
    bool capsLockOn() const override;
    bool numLockOn() const override;

private:
    // The keyboard's lock indicators where the display server tells them
    // (X11: bit 0 Caps, 1 Num, 2 Scroll); 0 elsewhere.
    unsigned indicators() const;
};

// Opens http and https addresses in the desktop's browser; nothing else.
class DesktopUrlOpener : public UrlOpener
{
public:
    bool open(const QString& url) override;
};
