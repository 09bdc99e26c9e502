// The sound module: sound files through Qt Multimedia. Kept out of the
// program so that Qt Multimedia, its audio backend and codecs are loaded at
// the first sound, not before the main window.
#include "base/modules/SoundModule.h"

#include <QSoundEffect>
#include <QUrl>

namespace {

class QtSoundBackend final : public SoundBackend
{
public:
    void play(const QString& path) override
    {
        m_effect.stop();
        m_effect.setSource(QUrl::fromLocalFile(path));
        m_effect.play();
    }

private:
    QSoundEffect m_effect;
};

}  // namespace

extern "C" Q_DECL_EXPORT SoundBackend* parlino_create_sound_backend() { return new QtSoundBackend; }
