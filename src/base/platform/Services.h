#pragma once

#include <QDateTime>
#include <QString>

#include <ctime>

// Small seams around the platform so tests can watch and steer them. The
// application object holds one of each; the widgets layer installs the real
// ones, tests install fakes.

class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    // Starts playing a sound file and returns at once; a new sound replaces a
    // playing one.
    virtual void play(const QString& path) = 0;
    // The desktop's default alert sound (a missing file plays this).
    virtual void playDefault() = 0;
    // The short exclamation beep.
    virtual void beep() = 0;
};

class Clock
{
public:
    virtual ~Clock() = default;
    // Seconds since 1970.
    virtual std::time_t now() const { return std::time(nullptr); }
    virtual QDateTime localNow() const { return QDateTime::currentDateTime(); }
};

class KeyboardState
{
public:
    virtual ~KeyboardState() = default;
    virtual bool shiftDown() const = 0;
    virtual bool scrollLockOn() const = 0;
    virtual bool capsLockOn() const { return false; }
    virtual bool numLockOn() const { return false; }
};

class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // Opens a web address in the browser; false when that failed or the
    // address is not http or https.
    virtual bool open(const QString& url) = 0;
};

// Stand-ins used until (or unless) the widgets layer installs real ones.
class SilentSoundPlayer : public SoundPlayer
{
public:
    void play(const QString&) override {}
    void playDefault() override {}
    void beep() override {}
};

class NoKeyboard : public KeyboardState
{
public:
    bool shiftDown() const override { return false; }
    bool scrollLockOn() const override { return false; }
};

class NoUrlOpener : public UrlOpener
{
public:
    bool open(const QString&) override { return false; }
};
