#include "app/widgets/QtServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QSoundEffect>
#include <QUrl>

QtSoundPlayer::QtSoundPlayer() = default;
QtSoundPlayer::~QtSoundPlayer() = default;

void QtSoundPlayer::play(const QString& path)
{
    // Created on first use: a program with sounds off never opens the audio device.
    if (!m_effect) m_effect = std::make_unique<QSoundEffect>();
    m_effect->stop();
    m_effect->setSource(QUrl::fromLocalFile(path));
    m_effect->play();
}

void QtSoundPlayer::playDefault() { QApplication::beep(); }

void QtSoundPlayer::beep() { QApplication::beep(); }

bool QtKeyboardState::shiftDown() const
{
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

bool QtKeyboardState::scrollLockOn() const
{
    // Linux layouts seldom light Scroll Lock; the transcript also stops
    // following while the user has scrolled up.
    return false;
}

bool DesktopUrlOpener::open(const QString& url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))) {
        return false;
    }
    return QDesktopServices::openUrl(u);
}
