// The chat connection's side of sealing: what happens when the link has
// proved the peer's key or failed, the check of the key against the one
// remembered for the peer's contact, a peer whose key is known that speaks
// plain, the window's line about it, and what a group host tells its members
// of members without encryption. The link itself (src/security) does the
// handshake and the sealing.
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "chat/ChatConnections.h"
#include "chat/ChatEngine.h"
#include "chat/ChatProtocol.h"
#include "chat/ChatSocket.h"
#include "chat/ChatUi.h"
#include "chat/ChatViewApi.h"
#include "security/Fingerprint.h"
#include "security/PeerConnection.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"

#include <QPointer>
#include <QTcpSocket>

using namespace ChatProtocol;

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

void CChatSocket::setKeyOwner(const QString& token) { m_keyOwner = m_link->keyOwnerFor(token); }

bool CChatSocket::onSecured()
{
    // The side that connected knows whom it meant to reach; the other side
    // learns it from the sealed RQST or INFO that follows.
    if (!m_link->link().isConnecting()) return true;
    m_link->openingDone();
    return checkPeerKey(m_keyOwner);
}

bool CChatSocket::checkPeerKey(const QString& id, std::function<void()> then)
{
    if (!m_link->isSealed() || m_keyChecked) {
        // What this side held back (its RQST or INFO) goes now.
        m_link->link().releaseHeld();
        return true;
    }
    const QByteArray key = m_link->peerKey();
    const KnownKeys::Check check = m_link->checkAndRemember(id);
    if (check.verdict != KnownKeys::Verdict::Changed) {
        m_keyChecked = true;
        m_link->link().releaseHeld();
        return true;
    }
    const QString known = Fingerprint(check.knownKey), seen = Fingerprint(key);
    if (m_view) m_engine.AddLine(m_view, QString(), SecurityText::KeyChanged.arg(id, known, seen), kWarningColour);
    // The peer's messages wait until the user has chosen, and nothing of
    // this side's goes to the key meanwhile.
    m_link->waitForPrompt();
    QPointer<CChatSocket> self(this);
    const bool queued = m_engine.context().prompts.post(
        this,
        [self, id, known, seen] {
            if (!self || self->IsDestroyed()) return 2;
            return self->m_engine.context().ui.askKeyChange(id, known, seen);
        },
        [self, id, then = std::move(then)](int answer) {
            if (!self || self->IsDestroyed()) return;
            self->resumeAfterPrompt();
            if (answer != 1) {
                if (self->m_view) {
                    self->m_engine.AddLine(self->m_view, QString(), SecurityText::KeyRejected.arg(id), kWarningColour);
                }
                self->endRejectingKey();
                return;
            }
            self->m_link->acceptPeerKey(id);
            self->m_keyChecked = true;
            if (self->m_view)
                self->m_engine.AddLine(self->m_view, QString(), SecurityText::KeyAccepted.arg(id), kProgramColour);
            if (then) then();
        });
    if (!queued) dropForFlood();
    return false;
}

void CChatSocket::endRejectingKey()
{
    m_link->closeRejectingKey();
    Destroy();
}

bool CChatSocket::checkPlainPeer(std::function<void()> then)
{
    if (m_plainAccepted || !m_link->plainWithKnownKey(m_keyOwner)) return true;
    const QString id = m_keyOwner;
    if (m_view) m_engine.AddLine(m_view, QString(), SecurityText::PlainWithKnownKey.arg(id), kWarningColour);
    // Held as a changed key is: nothing more of the peer's is read, and
    // nothing of this side's goes, until the user has chosen.
    m_link->waitForPrompt();
    QPointer<CChatSocket> self(this);
    const bool queued = m_engine.context().prompts.post(
        this,
        [self, id] {
            if (!self || self->IsDestroyed()) return 2;
            return self->m_engine.context().ui.askPlainForKnownKey(id);
        },
        [self, id, then = std::move(then)](int answer) {
            if (!self || self->IsDestroyed()) return;
            self->resumeAfterPrompt();
            if (answer != 1) {
                if (self->m_view)
                    self->m_engine.AddLine(self->m_view, QString(), SecurityText::PlainEnded.arg(id), kWarningColour);
                self->Close();
                self->Destroy();
                return;
            }
            self->m_plainAccepted = true;
            // Alerts and files may go plain to this person while this chat lasts.
            self->m_engine.context().security.allowPlain(id, self.data());
            if (self->m_view)
                self->m_engine.AddLine(self->m_view, QString(), SecurityText::PlainContinued.arg(id), kWarningColour);
            if (then) then();
        });
    if (!queued) dropForFlood();
    return false;
}

bool CChatSocket::IsEncrypted() const { return m_link->isSealed(); }

const QByteArray& CChatSocket::PeerKey() const { return m_link->peerKey(); }

void CChatSocket::onLinkFailed(const QString& format)
{
    const QString text = format.arg(securityName());
    m_failureTold = true;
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

QString CChatSocket::requestSecurityWords() const
{
    // With encryption off the request dialog is as it always was.
    if (!m_link->link().couldSeal()) return m_link->stateInWords();
    if (m_link->isSealed()) return SecurityText::RequestEncrypted.arg(Fingerprint(m_link->peerKey()));
    if (m_link->plainWithKnownKey(m_keyOwner)) return SecurityText::RequestNotEncryptedKnown.arg(m_keyOwner);
    return m_link->stateInWords();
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
    if (!m_link->link().couldSeal()) return;
    const QString name = securityName();
    if (m_link->isSealed()) {
        m_engine.AddLine(m_view, QString(), SecurityText::Encrypted.arg(name, Fingerprint(m_link->peerKey())),
                         kProgramColour);
        return;
    }
    // A peer whose key we know has encrypted before: a plain chat now is a warning.
    const bool knownBefore = security.keyKnownFor(m_keyOwner.isEmpty() ? name : m_keyOwner);
    const QString& format = m_link->link().peerIsOlder() ? SecurityText::NotEncryptedOlder : SecurityText::NotEncrypted;
    m_engine.AddLine(m_view, QString(), format.arg(name), knownBefore ? kWarningColour : kProgramColour);
    if (knownBefore) m_engine.AddLine(m_view, QString(), SecurityText::WasEncrypted.arg(name), kWarningColour);
}

// ---------------------------------------------------------------- groups

void CChatSocket::tellGroupSecurity()
{
    if (!m_peer) return;
    std::vector<CChatSocket*> members;
    {
        LockedObjectList<CChatSocket>& group = m_engine.connections().GroupList();
        const ListLock held(group);
        for (CChatSocket* m : group.items()) {
            if (m != this && m->m_peer) members.push_back(m);
        }
    }
    // Only encrypted members are told (they alone speak PLAIN), each of every
    // member without encryption.
    for (CChatSocket* m : members) {
        if (IsEncrypted() && !m->IsEncrypted()) {
            Send(BuildPlainMember(ByteText(m->securityName()), m->m_peer->GetNickName()));
        } else if (!IsEncrypted() && m->IsEncrypted()) {
            m->Send(BuildPlainMember(ByteText(securityName()), m_peer->GetNickName()));
        }
    }
}

void CChatSocket::onPlainMember(QByteArrayView args)
{
    const Pchat who = ParsePchat(args);
    const QString member =
        who.nickName.isEmpty() ? who.id.text() : QStringLiteral("%1 (%2)").arg(who.id.text(), who.nickName.text());
    if (m_view) m_engine.AddLine(m_view, QString(), SecurityText::GroupHasPlainMember.arg(member), kWarningColour);
    // Asked once per chat: the answer holds for every such member of this group.
    if (m_groupRelayAsked) return;
    m_groupRelayAsked = true;
    QPointer<CChatSocket> self(this);
    const QString host = securityName();
    const bool queued = m_engine.context().prompts.post(
        this,
        [self, host, member] {
            if (!self || self->IsDestroyed()) return 2;
            return self->m_engine.context().ui.askGroupRelay(host, member);
        },
        [self](int answer) {
            if (!self || self->IsDestroyed() || answer != 1) return;
            self->Send(BuildRelay(true));
            if (self->m_view)
                self->m_engine.AddLine(self->m_view, QString(), SecurityText::GroupRelayAllowed, kWarningColour);
        });
    if (!queued) dropForFlood();
}

QString CChatSocket::groupMarked(const QString& nickName)
{
    if (!m_view || m_view != m_engine.groupChatView() || !m_link->link().couldSeal()) return nickName;
    const RelayPlan& plan = relayPlan();
    if (!IsEncrypted() && plan.anySealed) return SecurityText::MarkNotEncrypted.arg(nickName);
    if (IsEncrypted() && m_relayToPlain && plan.anyPlain) return SecurityText::MarkPassedOn.arg(nickName);
    return nickName;
}
