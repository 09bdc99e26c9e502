#pragma once

#include <QString>

// What the sound module (parlino-sound, Qt Multimedia) offers: one sound at a
// time, a new one replacing a playing one.
class SoundBackend
{
public:
    virtual ~SoundBackend() = default;
    virtual void play(const QString& path) = 0;
};

namespace SoundModule {
inline constexpr char Name[] = "parlino-sound";
// SoundBackend* parlino_create_sound_backend(): a new player, owned by the
// caller, used and deleted on the thread that created it.
inline constexpr char Entry[] = "parlino_create_sound_backend";
using CreateFunction = SoundBackend* (*)();
}  // namespace SoundModule
