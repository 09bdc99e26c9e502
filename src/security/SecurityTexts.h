#pragma once

#include <QString>

// The texts of the sealed connections: the lines a chat window shows about
// them, the key-change warning, the fingerprint boxes and the notices.
// Format strings take their values with arg() in order (%1, %2).
namespace SecurityText {
inline const QString Encrypted = QStringLiteral("Encrypted with %1 (key %2)");
inline const QString NotEncrypted = QStringLiteral("Not encrypted: %1's program does not offer encryption");
inline const QString WasEncrypted =
    QStringLiteral("Warning: earlier chats with %1 were encrypted. Somebody on the way may have removed the offer.");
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
inline const QString DamagedData = QStringLiteral("a message was damaged or replayed on the way.");
inline const QString UnverifiedPeer = QStringLiteral("the encrypted connection could not be verified.");
inline const QString SecurityCaption = QStringLiteral("Parlino Security");

inline const QString MyKeyCaption = QStringLiteral("My Security Key");
inline const QString MyKey =
    QStringLiteral("Your security key's fingerprint:\n\n%1\n\n"
                   "Read it to the people you chat with (by phone or in person); their \"Verify Key...\" "
                   "shows the same digits when nobody is in between.");
inline const QString NoKey = QStringLiteral("Parlino has no security key: encryption cannot run on this system.");
inline const QString EncryptionOff = QStringLiteral("\n\nEncryption is turned off (the setting encryptChats is 0).");
inline const QString VerifyCaption = QStringLiteral("Verify Key");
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
inline const QString KeyThisRunOnly =
    QStringLiteral("Parlino could neither reach the desktop keyring nor write its key file; your security key "
                   "lasts only until Parlino ends, and your contacts will be warned of a new key next time.");
}  // namespace SecurityText
