#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private headless Wayland compositor (weston) on which tests run real
// Parlino programs as native Wayland clients. It has no input devices, so
// what a test sees comes from the compositor itself: its list of the windows
// it shows (weston's scene graph) and its own screenshot. Everything it
// starts is stopped when it goes.
class WaylandSession
{
public:
    WaylandSession();
    ~WaylandSession();

    // False (with a reason) when weston or Qt's Wayland plugin is missing or
    // the compositor does not come up.
    bool start(QString* why);

    // What a program needs to be a native client of this compositor.
    QProcessEnvironment clientEnvironment() const;

    // The titles of the top-level windows of programs named program that the
    // compositor shows on its output now.
    QStringList windows(const QString& program = QStringLiteral("parlino")) const;
    // Waits up to ms for a shown window whose title matches; false if none came.
    bool waitForWindow(const QString& titlePattern, int ms = 10000) const;
    bool waitForNoWindow(const QString& titlePattern, int ms = 10000) const;
    // The whole output as the compositor draws it; null on failure.
    QImage screenshot() const;

private:
    QString run(const QString& tool, const QStringList& args, const QString& folder = QString()) const;

    QTemporaryDir m_runtime;
    QString m_socket;
    std::unique_ptr<QProcess> m_weston;
};
