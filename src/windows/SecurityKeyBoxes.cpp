#include "windows/SecurityKeyBoxes.h"

#include "base/text/DisplayText.h"
#include "base/ui/MessageBox.h"
#include "chat/ChatSocket.h"
#include "chat/ChatUi.h"
#include "security/Fingerprint.h"
#include "security/SecurityService.h"
#include "security/SecurityTexts.h"
#include "windows/WindowServices.h"

namespace {

void show(const WindowServices& services, QWidget* parent, const QString& text, const QString& caption)
{
    services.chatUi.showSecurityBox(parent, text, caption);
}

}  // namespace

void ShowMySecurityKey(const WindowServices& services, QWidget* parent)
{
    SecurityService* security = services.security;
    QString text =
        security && security->hasKey() ? SecurityText::MyKey.arg(security->ownFingerprint()) : SecurityText::NoKey;
    if (security && security->locked()) {
        // The user wants the key now: the keyring is asked again.
        security->askKeyringAgain();
        text = SecurityText::MyKeyLocked.arg(security->ownFingerprint());
    }
    if (security && (security->hasKey() || security->locked()) && !security->enabled())
        text += SecurityText::EncryptionOff;
    show(services, parent, text, SecurityText::MyKeyCaption);
}

void ShowVerifyKey(const WindowServices& services, const CChatSocket* connection, QWidget* parent)
{
    if (!connection) return;
    // The peer's fingerprint follows the ID: however long the ID, it shows.
    const QString who = DisplayText::ElideMiddle(
        !connection->KeyOwner().isEmpty() ? connection->KeyOwner()
                                          : (connection->GetPeer() ? connection->GetPeer()->GetId() : QString()));
    SecurityService* security = services.security;
    if (!connection->IsEncrypted() || !security) {
        show(services, parent, SecurityText::VerifyPlain.arg(who), SecurityText::VerifyCaption);
        return;
    }
    show(services, parent,
         SecurityText::Verify.arg(security->ownFingerprint(), who, Fingerprint(connection->PeerKey())),
         SecurityText::VerifyCaption);
}
