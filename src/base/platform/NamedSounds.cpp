#include "base/platform/NamedSounds.h"

#include "base/files/Folders.h"
#include "base/platform/Services.h"

#include <QFileInfo>
#include <QThread>

NamedSounds::NamedSounds(SoundPlayer& player, const std::atomic<int>& soundsOn, QObject* parent)
    : QObject(parent)
    , m_player(player)
    , m_soundsOn(soundsOn)
{
}

void NamedSounds::PlayNamedSound(const QString& fileName)
{
    if (!m_soundsOn.load()) return;
    if (QThread::currentThread() == thread()) {
        onUiThread(fileName, false);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, fileName] { onUiThread(fileName, false); }, Qt::QueuedConnection);
}

void NamedSounds::Beep()
{
    if (!m_soundsOn.load()) return;
    if (QThread::currentThread() == thread()) {
        onUiThread(QString(), true);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { onUiThread(QString(), true); }, Qt::QueuedConnection);
}

void NamedSounds::onUiThread(const QString& fileName, bool beep)
{
    if (beep) {
        m_player.beep();
        return;
    }
    const QString path = AppFolders::soundsFolder() + QLatin1Char('/') + fileName;
    if (QFileInfo::exists(path)) {
        m_player.play(path);
    } else {
        m_player.playDefault();
    }
}
