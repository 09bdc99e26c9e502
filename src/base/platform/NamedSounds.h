#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class SoundPlayer;

// Plays the program's sounds by file name from the "Parlino Sounds" folder
// while sounds are on; a missing file plays the desktop's default sound.
// Safe from any thread: the player is driven on the UI thread only.
class NamedSounds : public QObject
{
    Q_OBJECT
public:
    NamedSounds(SoundPlayer& player, const std::atomic<int>& soundsOn, QObject* parent = nullptr);

    void PlayNamedSound(const QString& fileName);
    // The short exclamation beep, while sounds are on.
    void Beep();
    SoundPlayer& player() const { return m_player; }

private:
    void onUiThread(const QString& fileName, bool beep);

    SoundPlayer& m_player;
    const std::atomic<int>& m_soundsOn;
};
