// The chat connection's side of sealing: what happens when the link has
// proved the peer's key or failed, the check of the key against the one
// remembered for the ID, and the window's line about it. The link itself
// (src/security) does the handshake and the sealing.
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "chat/ChatEngine.h"
#include "chat/ChatSocket.h"
#include "chat/ChatUi.h"
#include "chat/ChatViewApi.h"
#include "security/Fingerprint.h"
#include "security/PeerConnection.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QPointer>
#include <QTcpSocket>

namespace {

constexpr unsigned kWarningColour = 255;  // pure red
constexpr unsigned kProgramColour = 0;

}  // namespace

QString CChatSocket::securityName() const
{
    if (!m_keyOwner.isEmpty()) return m_keyOwner;
    if (m_peer && !m_peer->GetId().isEmpty()) return m_peer->GetId();
    return socket() ? socket()->peerAddress().toString() : QString();
}

bool CChatSocket::onSecured()
{
    // The side that connected knows whom it meant to reach; the other side
    // learns it from the sealed RQST or INFO that follows.
    if (m_link->link().isConnecting()) m_link->openingDone();
    if (m_keyOwner.isEmpty()) return true;
    return checkPeerKey(m_keyOwner);
}

bool CChatSocket::checkPeerKey(const QString& id, std::function<void()> then)
{
    if (!m_link->isSealed() || m_keyChecked) {
        m_keyChecked = true;
        return true;
    }
    const QByteArray key = m_link->peerKey();
    const KnownKeys::Check check = m_link->checkAndRemember(id);
    if (check.verdict != KnownKeys::Verdict::Changed) {
        m_keyChecked = true;
        return true;
    }
    const QString known = Fingerprint(check.knownKey), seen = Fingerprint(key);
    if (m_view) m_engine.AddLine(m_view, QString(), SecurityText::KeyChanged.arg(id, known, seen), kWarningColour);
    // The peer's messages wait until the user has chosen.
    m_link->waitForPrompt();
    QPointer<CChatSocket> self(this);
    // Asked once the user took part in the chat: no share of an address.
    PromptQueue::Ask ask;
    ask.owner = this;
    ask.show = [self, id, known, seen] {
        if (!self || self->IsDestroyed()) return 2;
        return self->m_engine.context().ui.askKeyChange(id, known, seen);
    };
    ask.done = [self, id, key, then = std::move(then)](int answer) {
        if (!self || self->IsDestroyed()) return;
        self->resumeAfterPrompt();
        if (answer != 1) {
            if (self->m_view) {
                self->m_engine.AddLine(self->m_view, QString(), SecurityText::KeyRejected.arg(id), kWarningColour);
            }
            self->Close();
            self->Destroy();
            return;
        }
        self->m_engine.context().security.accept(id, key);
        self->m_keyChecked = true;
        if (self->m_view) {
            self->m_engine.AddLine(self->m_view, QString(), SecurityText::KeyAccepted.arg(id), kProgramColour);
        }
        if (then) then();
    };
    if (!m_engine.context().prompts.post(std::move(ask))) dropForFlood();
    return false;
}

bool CChatSocket::IsEncrypted() const { return m_link->isSealed(); }

const QByteArray& CChatSocket::PeerKey() const { return m_link->peerKey(); }

void CChatSocket::onLinkFailed(bool damaged)
{
    const QString& format = damaged ? SecurityText::Damaged : SecurityText::HandshakeFailed;
    const QString text = format.arg(securityName());
    if (m_view) m_engine.AddLine(m_view, QString(), text, kWarningColour);
    // A stranger's connection ends without a word, as one that never spoke;
    // a chat the user takes part in (a window, or a request of ours) is told.
    if (m_view || m_link->link().isConnecting()) {
        m_engine.context().notices.PostNotice(noticeOrigin(nullptr), text, SecurityText::SecurityCaption,
                                              Mb::Ok | Mb::IconExclamation);
    }
    m_link->link().clear();
    Close();
    m_link->closeAfterReading(CloseCause::PeerClosed);
}

void CChatSocket::announceSecurity()
{
    if (m_announced || !m_view || m_link->link().handshakePending()) return;
    if (m_link->link().state() == SecureLink::State::AwaitingGreeting) return;
    m_announced = true;
    SecurityService& security = m_engine.context().security;
    // Plain because the key is locked away: the user is to know.
    if (security.enabled() && security.locked()) {
        m_engine.AddLine(m_view, QString(), SecurityText::NotEncryptedLocked, kWarningColour);
        return;
    }
    // With encryption turned off the chat is the plain protocol and nothing more.
    if (!security.enabled() || !security.hasKey()) return;
    const QString name = securityName();
    if (m_link->isSealed()) {
        m_engine.AddLine(m_view, QString(), SecurityText::Encrypted.arg(name, Fingerprint(m_link->peerKey())),
                         kProgramColour);
        return;
    }
    // A peer whose key we know has encrypted before: a plain chat now is a warning.
    const bool knownBefore = !name.isEmpty() && security.knownKeys().hasKey(name);
    m_engine.AddLine(m_view, QString(), SecurityText::NotEncrypted.arg(name),
                     knownBefore ? kWarningColour : kProgramColour);
    if (knownBefore) m_engine.AddLine(m_view, QString(), SecurityText::WasEncrypted.arg(name), kWarningColour);
}
