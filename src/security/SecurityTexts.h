#pragma once

#include <QString>

// The texts of the sealed connections: the lines a chat window shows about
// them, the key-change warning, the fingerprint boxes and the notices.
// Format strings take their values with arg() in order (%1, %2).
namespace SecurityText {
inline const QString Encrypted = QStringLiteral("Encrypted with %1 (key %2)");
inline const QString NotEncrypted = QStringLiteral("Not encrypted: %1's program does not offer encryption");
inline const QString NotEncryptedOlder =
    QStringLiteral("Not encrypted: %1's program is of an older version, whose encryption this one does not speak");
inline const QString WasEncrypted =
    QStringLiteral("Warning: earlier chats with %1 were encrypted. Somebody on the way may have removed the offer.");

// A peer whose key is known speaks plain: the user decides, in a box of its own.
inline const QString PlainWithKnownKey =
    QStringLiteral("%1 did not encrypt this connection, although earlier connections with %1 were encrypted.\n"
                   "Somebody may be posing as %1, or somebody on the way may have removed the encryption.");
inline const QString PlainQuestion = QStringLiteral("Go on without encryption, or end the chat?");
inline const QString PlainCaption = QStringLiteral("Not Encrypted");
inline const QString ContinueUnencrypted = QStringLiteral("Continue Unencrypted");
inline const QString PlainEnded = QStringLiteral("The chat with %1 was ended: it was not encrypted.");
inline const QString PlainContinued = QStringLiteral("The chat with %1 goes on without encryption.");
inline const QString KeyChanged =
    QStringLiteral("Warning: %1 now has a different security key.\nKnown key: %2\nNew key:   %3\n"
                   "If %1 did not set up Parlino anew, somebody may be listening in.");
inline const QString KeyChangedQuestion = QStringLiteral("Accept the new key and go on, or end the chat?");
inline const QString KeyChangedCaption = QStringLiteral("Security Key Changed");
inline const QString AcceptKey = QStringLiteral("Accept New Key");
inline const QString EndChat = QStringLiteral("End Chat");
inline const QString KeyRejected = QStringLiteral("The chat with %1 was ended: the new key was not accepted.");
inline const QString KeyAccepted = QStringLiteral("The new key of %1 is accepted.");

inline const QString HandshakeFailed =
    QStringLiteral("The encrypted connection with %1 could not be verified; the connection was closed.");
inline const QString Damaged =
    QStringLiteral("A message from %1 was damaged or replayed on the way; the connection was closed.");
inline const QString CutShort = QStringLiteral("The connection with %1 ended in the middle of a message.");
// A sealed connection that closed without its end frame: not an ordinary end.
inline const QString Lost = QStringLiteral("The connection with %1 was lost; messages may be missing.");
// The other side ended the handshake: it could not verify this side, or its user did not accept this key.
inline const QString PeerCouldNotVerify =
    QStringLiteral("The other side (%1) could not verify the security key of this program and closed the connection.");
inline const QString PeerRejectedKey =
    QStringLiteral("The other side (%1) did not accept the security key of this program and closed the connection.");
inline const QString AlertToChangedKey =
    QStringLiteral("The alert to %1 was not sent: %1 now has a different security key.\nKnown key: %2\n"
                   "New key:   %3\nChat with %1 to see the warning and accept the new key.");
inline const QString AlertFromChangedKey =
    QStringLiteral("An alert from %1 was not shown: %1 now has a different security key.\nKnown key: %2\n"
                   "New key:   %3\nChat with %1 to see the warning and accept the new key.");
inline const QString FileToChangedKey =
    QStringLiteral("The file was not offered to %1: %1 now has a different security key.\nKnown key: %2\n"
                   "New key:   %3\nChat with %1 to see the warning and accept the new key.");
inline const QString FileFromChangedKey =
    QStringLiteral("A file offered by %1 was refused: %1 now has a different security key.\nKnown key: %2\n"
                   "New key:   %3\nChat with %1 to see the warning and accept the new key.");
// Alerts and files to or from a person whose key is known, unencrypted:
// refused unless the user went on unencrypted in a chat with them.
inline const QString AlertToPlain =
    QStringLiteral("The alert to %1 was not sent: %1's program did not offer encryption, although earlier "
                   "connections with %1 were encrypted. Somebody may be posing as %1.\n"
                   "To send it unencrypted, chat with %1 and choose \"Continue Unencrypted\".");
inline const QString AlertFromPlain =
    QStringLiteral("An alert from %1 was not shown: it was not encrypted, although earlier connections with %1 "
                   "were. Somebody may be posing as %1.\n"
                   "To take it unencrypted, chat with %1 and choose \"Continue Unencrypted\".");
inline const QString FileToPlain =
    QStringLiteral("The file was not offered to %1: %1's program did not offer encryption, although earlier "
                   "connections with %1 were encrypted. Somebody may be posing as %1.\n"
                   "To send it unencrypted, chat with %1 and choose \"Continue Unencrypted\".");
inline const QString FileFromPlain =
    QStringLiteral("A file offered by %1 was refused: it was not encrypted, although earlier connections with %1 "
                   "were. Somebody may be posing as %1.\n"
                   "To take it unencrypted, chat with %1 and choose \"Continue Unencrypted\".");
// A sealed alert or file offer that names nobody.
inline const QString Unnamed = QStringLiteral("the encrypted message named nobody.");

// The state in words, where a chat, an alert or a file is shown.
inline const QString StateLabel = QStringLiteral("Security:");
inline const QString StateEncrypted = QStringLiteral("encrypted");
inline const QString StateNotEncrypted = QStringLiteral("not encrypted");
// A completion line with the state after it: "... was received. (encrypted)";
// as it was when there is no state to tell.
inline QString WithState(const QString& line, const QString& state)
{
    return state.isEmpty() ? line : line + QStringLiteral(" (%1)").arg(state);
}
// The request dialog's line.
inline const QString RequestEncrypted = QStringLiteral("encrypted (key %1)");
inline const QString RequestNotEncryptedKnown =
    QStringLiteral("not encrypted, although earlier chats with %1 were encrypted");
inline const QString RequestByMail = QStringLiteral("not encrypted (a request by mail)");

// Groups with members whose connection to the host is not encrypted.
inline const QString GroupHasPlainMember =
    QStringLiteral("%1 is in this group chat without encryption: lines from %1 are marked \"not encrypted\", "
                   "and your lines go on to %1 only if you allow it.");
inline const QString GroupRelayQuestion =
    QStringLiteral("%1 is in the group chat of %2 without encryption.\n"
                   "Your lines reach %1 only if %2's program passes them on unencrypted. Let it?");
inline const QString GroupRelayCaption = QStringLiteral("Group Chat Not Encrypted");
inline const QString GroupRelayPass = QStringLiteral("Pass My Lines On");
inline const QString GroupRelayKeep = QStringLiteral("Keep Them Encrypted");
inline const QString GroupRelayAllowed = QStringLiteral("Your lines go on to unencrypted members of this group.");
// A speaker's name with the mark of a line that travelled unencrypted.
inline const QString MarkNotEncrypted = QStringLiteral("%1 (not encrypted)");
inline const QString MarkPassedOn = QStringLiteral("%1 (passed on unencrypted)");

inline const QString DamagedData = QStringLiteral("a message was damaged or replayed on the way.");
inline const QString LostData = QStringLiteral("the connection was lost.");
inline const QString KeyNotVerifiedThere =
    QStringLiteral("the other side could not verify the security key of this program.");
inline const QString KeyNotAcceptedThere =
    QStringLiteral("the other side did not accept the security key of this program.");
inline const QString UnverifiedPeer = QStringLiteral("the encrypted connection could not be verified.");
inline const QString SecurityCaption = QStringLiteral("Parlino Security");

inline const QString MyKeyCaption = QStringLiteral("My Security Key");
inline const QString MyKey =
    QStringLiteral("Your security key's fingerprint:\n\n%1\n\n"
                   "Read it to the people you chat with (by phone or in person); their \"Verify Key...\" "
                   "shows the same digits when nobody is in between.");
inline const QString NoKey = QStringLiteral("Parlino has no security key: encryption cannot run on this system.");
// Starts with two line breaks because it is added to the end of another text, and takes no values.
inline const QString EncryptionOff = QStringLiteral("\n\nEncryption is turned off (the setting encryptChats is 0).");
inline const QString VerifyCaption = QStringLiteral("Verify Key");
// The order differs from the warnings above: %1 is the user's own key, %2 the peer's name and %3
// the peer's key.
inline const QString Verify =
    QStringLiteral("Your key:\n%1\n\n%2's key:\n%3\n\nCompare both with %2 by phone or in person.");
inline const QString VerifyPlain = QStringLiteral("This chat with %1 is not encrypted: there is no key to compare.");

inline const QString KeyInFile =
    QStringLiteral("Parlino could not reach the desktop keyring, so your new security key is kept in the file\n"
                   "%1\nwhich only you can read.");
// %1: the recorded key's fingerprint.
inline const QString KeyLocked =
    QStringLiteral("Parlino could not reach the desktop keyring, which holds your security key\n(fingerprint %1).\n"
                   "No new key was made. Until the keyring answers, your chats, alerts and files are not encrypted;\n"
                   "Parlino asks the keyring again when it next needs the key.");
inline const QString NotEncryptedLocked =
    QStringLiteral("Not encrypted: your security key is in the desktop keyring, which did not answer");
inline const QString MyKeyLocked =
    QStringLiteral("Your security key is in the desktop keyring, which did not answer. Until it does, your chats, "
                   "alerts and files are not encrypted.\n\nIts fingerprint:\n\n%1");
// Takes no values, since in this case there is no file to name.
inline const QString KeyThisRunOnly =
    QStringLiteral("Parlino could neither reach the desktop keyring nor write its key file; your security key "
                   "lasts only until Parlino ends, and your contacts will be warned of a new key next time.");
}  // namespace SecurityText
