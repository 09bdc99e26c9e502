#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A private X display (Xvfb) on which tests run real Parlino programs and
// drive them as a user would, with xdotool: find windows by title, type,
// press keys. Every process it starts is stopped when it goes.
class DesktopSession
{
public:
    DesktopSession();
    ~DesktopSession();

    // False (with a reason) when Xvfb or xdotool is missing or the display
    // does not come up.
    bool start(QString* why);
    // A window manager (openbox) on the display, once it manages windows (a
    // window mapped while it starts may be left unmapped); stopped with the
    // session. False (with a reason) when it is missing or does not come up.
    bool startWindowManager(QString* why);
    // Uses a display that is up already (started by someone else) instead.
    void useDisplay(const QString& display) { m_display = display; }
    QString display() const { return m_display; }

    // The X window ids whose title matches the regular expression, waiting up
    // to ms for at least one; empty when none appeared.
    QStringList waitForWindows(const QString& titlePattern, int ms = 10000) const;
    QString waitForWindow(const QString& titlePattern, int ms = 10000) const;
    bool waitForNoWindow(const QString& titlePattern, int ms = 10000) const;
    QString windowTitle(const QString& window) const;
    // The window's size as the display has it; invalid when it is not known.
    QSize windowSize(const QString& window) const;

    // Input goes to the window, which is raised and focused first.
    bool focus(const QString& window) const;
    bool key(const QString& window, const QString& keys) const;
    bool type(const QString& window, const QString& text) const;
    // A click at a point inside the window (window coordinates).
    bool click(const QString& window, int x, int y, int button = 1, int count = 1) const;
    // A PNG of the window (or the whole screen when window is empty).
    bool screenshot(const QString& window, const QString& path) const;

    // Runs xdotool with these arguments; its output, or empty on failure.
    QString xdotool(const QStringList& args, bool* ok = nullptr) const;

private:
    QString m_display;
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_wm;
};

// One real program run by a test: its own HOME and XDG folders, started on
// the session's display; stopped with SIGTERM (then SIGKILL) when it goes.
class ProgramRun
{
public:
    ProgramRun(const DesktopSession& session, const QString& name);
    // On another display server: these variables name it and its Qt platform.
    ProgramRun(const QProcessEnvironment& display, const QString& name);
    ~ProgramRun();

    const QString& home() const { return m_homePath; }
    // The public half of the security key the program finds in its key file.
    const QByteArray& publicKey() const { return m_publicKey; }
    // Writes the known keys as if the program had seen key for id before.
    bool rememberKey(const QString& id, const QByteArray& key) const;
    QString settingsFile() const;
    QString logsFolder() const;
    // Writes "key=value" lines into the settings file's [Version 1.0] section.
    void writeSettings(const QList<std::pair<QString, QString>>& values) const;

    // Environment for the next starts, over the defaults (a keyring's bus
    // instead of none, a folder of modules).
    void setEnvironment(const QString& name, const QString& value) { m_extra.insert(name, value); }
    // A first start: no security key of its own yet.
    void removeKeyFile() const;
    QString keyFile() const;

    // What the program prints (both channels) is kept for output() instead of
    // going to the test's own, from the next start on.
    void keepOutput() { m_keepOutput = true; }
    // Everything the program printed so far (with keepOutput()).
    QByteArray output();
    bool start(const QString& program, const QStringList& args);
    // SIGTERM, then a wait; true when the program ended by itself with exit
    // code 0 (under a sanitizer, a report at exit makes the code another).
    bool terminate(int ms = 10000);
    QProcess& process() { return m_process; }

private:
    const DesktopSession* m_session = nullptr;
    QProcessEnvironment m_display;
    QTemporaryDir m_home;
    QString m_homePath;
    QByteArray m_publicKey;
    QProcess m_process;
    QProcessEnvironment m_extra;
    bool m_keepOutput = false;
    QByteArray m_output;
};

// A directory server of a test's own on address:18236, with a throw-away
// database; stopped when it goes.
class DirectoryServerRun
{
public:
    explicit DirectoryServerRun(const QString& address);
    ~DirectoryServerRun();
    bool start();

private:
    QString m_address;
    QTemporaryDir m_state;
    QProcess m_process;
};

QString BinDir();
