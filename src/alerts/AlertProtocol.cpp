#include "alerts/AlertProtocol.h"

#include "base/wire/WireText.h"
#include "chat/ChatProtocol.h"

#include <array>

namespace AlertProtocol {

namespace {

constexpr char kKey[] = "NotYet";
constexpr QByteArrayView kName = "@Name:";
constexpr QByteArrayView kAddress = "@Address:";
constexpr QByteArrayView kKeyLabel = "@Key:";
constexpr QByteArrayView kAlert = "@Alert:";

using Wire::capped;
using Wire::skipBlanks;

QString text(QByteArrayView bytes) { return ChatProtocol::FromWire(bytes); }

QByteArray cappedWire(const QString& value, qsizetype limit)
{
    // Cut after conversion, because the limits count wire bytes and not characters.
    return capped(ChatProtocol::ToWire(value), limit).toByteArray();
}

struct CommandName {
    const char* word;
    Command command;
};
// Matched against the whole word, so "ALRTX" or "alrt" stays Unknown.
const std::array<CommandName, 5> kCommands = {{
    {"INIT", Command::Init},
    {"ALRT", Command::Alrt},
    {"AAOK", Command::Aaok},
    {"ADND", Command::Adnd},
    {"ERR", Command::Err},
}};

}  // namespace

qsizetype WireSize(const QString& value) { return ChatProtocol::ToWire(value).size(); }

QByteArray BuildInit() { return QByteArrayLiteral("INIT"); }
QByteArray BuildAaok() { return QByteArrayLiteral("AAOK"); }
QByteArray BuildAdnd() { return QByteArrayLiteral("ADND"); }

QByteArray BuildErr(QByteArrayView word)
{
    QByteArray out("ERR ");
    out.append(word.data(), word.size());
    return out;
}

std::optional<QByteArray> BuildAlrt(const Sender& from, const QString& alertText)
{
    QByteArray out("ALRT @Name: ");
    out += cappedWire(from.id, MaxToken) + " (" + cappedWire(from.nickName, MaxNickName) + ")\n@Address: "
           + cappedWire(from.address, MaxToken) + "\n@Key: " + kKey + "\n@Alert: " + ChatProtocol::ToWire(alertText);
    // The alert text is not cut: a message that is too long is refused as a whole.
    if (out.size() > MaxMessage) return std::nullopt;
    return out;
}

Message Parse(QByteArrayView message)
{
    Message m;
    qsizetype end = 0;
    const QByteArrayView word = Wire::tokenAfterBlanks(message, 0, &end);
    m.word = capped(word, MaxWord).toByteArray();
    for (const CommandName& c : kCommands) {
        if (word == QByteArrayView(c.word)) {
            m.command = c.command;
            break;
        }
    }
    // The text of an ERR starts one byte past its word.
    if (m.command == Command::Err) m.rest = message.sliced(qMin(end + 1, message.size())).toByteArray();
    return m;
}

std::optional<Alert> ParseAlrt(QByteArrayView message)
{
    const qsizetype name = message.indexOf(kName);
    const qsizetype address = message.indexOf(kAddress);
    const qsizetype key = message.indexOf(kKeyLabel);
    const qsizetype body = message.indexOf(kAlert);
    if (name < 0 || address < 0 || key < 0 || body < 0) return std::nullopt;

    Alert a;
    qsizetype end = 0;
    a.id = text(capped(Wire::tokenAfterBlanks(message, name + kName.size(), &end), MaxToken));
    const qsizetype open = skipBlanks(message, end);
    if (open < message.size() && message[open] == '(') {
        QByteArrayView nick = Wire::tokenAfterBlanks(message, open + 1);
        if (nick.endsWith(')')) nick.chop(1);
        a.nickName = text(capped(nick, MaxNickName));
    }
    a.address = text(capped(Wire::tokenAfterBlanks(message, address + kAddress.size()), MaxToken));
    a.key = text(capped(Wire::tokenAfterBlanks(message, key + kKeyLabel.size()), MaxToken));
    // The label and the one byte after it.
    a.text = text(message.sliced(qMin(body + kAlert.size() + 1, message.size())));
    return a;
}

}  // namespace AlertProtocol
