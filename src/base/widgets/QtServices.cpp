#include "base/widgets/QtServices.h"

#include "base/modules/SoundModule.h"
#include "base/platform/Modules.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#ifdef PARLINO_HAVE_X11
#include <QGuiApplication>
#include <X11/XKBlib.h>
#endif

QtSoundPlayer::QtSoundPlayer() = default;
QtSoundPlayer::~QtSoundPlayer() = default;

void QtSoundPlayer::play(const QString& path)
{
    // Loaded on first use: a program with sounds off never loads the audio
    // stack nor opens the device. Without the module a sound is the beep.
    if (!m_loadTried) {
        m_loadTried = true;
        if (const auto create =
                Modules::resolveFunction<SoundModule::CreateFunction>(SoundModule::Name, SoundModule::Entry))
            m_backend.reset(create());
    }
    if (!m_backend) {
        QApplication::beep();
        return;
    }
    m_backend->play(path);
}

void QtSoundPlayer::playDefault() { QApplication::beep(); }

void QtSoundPlayer::beep() { QApplication::beep(); }

bool QtKeyboardState::shiftDown() const { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

unsigned QtKeyboardState::indicators() const
{
#ifdef PARLINO_HAVE_X11
    // Other platforms (offscreen among them) may answer the X11 interface
    // without a display behind it.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return 0;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    unsigned state = 0;
    if (display && XkbGetIndicatorState(display, XkbUseCoreKbd, &state) == Success) return state;
#endif
    return 0;
}

// Linux layouts seldom light Scroll Lock; the transcript also stops following
// while the user has scrolled up.
bool QtKeyboardState::scrollLockOn() const { return indicators() & 0x4; }
bool QtKeyboardState::capsLockOn() const { return indicators() & 0x1; }
bool QtKeyboardState::numLockOn() const { return indicators() & 0x2; }

bool DesktopUrlOpener::open(const QString& url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))) {
        return false;
    }
    return QDesktopServices::openUrl(u);
}
