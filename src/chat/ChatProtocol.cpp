#include "chat/ChatProtocol.h"

#include "base/wire/WireText.h"

#include <algorithm>
#include <array>

namespace ChatProtocol {

namespace {

constexpr char kKey[] = "NotYet";

using Wire::skipBlanks;
using Wire::tokenEnd;

// At most MaxToken bytes (see Wire::capped).
QByteArrayView capped(QByteArrayView token) { return Wire::capped(token, MaxToken); }

// The token starting at i (no blanks skipped); end receives where it stopped.
QByteArrayView tokenAt(QByteArrayView s, qsizetype i, qsizetype* end = nullptr)
{
    i = qMin(i, s.size());
    const qsizetype e = tokenEnd(s, i);
    if (end) *end = e;
    return capped(s.sliced(i, e - i));
}

// "ID (NICK" from offset i: the ID token after blanks, then, when "(" follows
// after blanks, the token right after it less its last character.
void readNameAndNick(QByteArrayView s, qsizetype i, ByteText& id, ByteText& nick)
{
    qsizetype e = 0;
    id = ByteText::fromBytes(tokenAt(s, skipBlanks(s, i), &e));
    const qsizetype open = skipBlanks(s, e);
    if (open < s.size() && s[open] == '(') {
        QByteArrayView n = s.sliced(open + 1, tokenEnd(s, open + 1) - (open + 1));
        if (!n.isEmpty()) n.chop(1);
        nick = ByteText::fromBytes(capped(n));
    } else {
        nick = ByteText();
    }
}

// Where the text after a label starts, or -1 when the label is absent.
qsizetype afterLabel(QByteArrayView args, QByteArrayView label)
{
    const qsizetype at = args.indexOf(label);
    return at < 0 ? -1 : at + label.size();
}

QByteArray nameBlock(const char* command, const LocalIdentity& me, const QString& nameToken)
{
    QByteArray out(command);
    out += " @Name: " + ToWire(nameToken) + " (" + ToWire(me.nickName) + ")\n@Address: " + ToWire(me.address) + ':'
           + QByteArray::number(me.port) + "\n@Key: " + kKey;
    return out;
}

const std::array<Sound, 5> kSounds = {{
    {"default", "Default", "Default.wav"},
    {"*", "Note!", "Note.wav"},
    {"!", "Hey!", "Hey.wav"},
    {"stop", "Stop!", "Stop.wav"},
    {"?", "What?", "What.wav"},
}};

struct CommandName {
    QByteArrayView word;
    Command command;
};
// The order in which the words are compared (a chat line's first).
constexpr std::array<CommandName, 12> kCommands = {{
    {"CHAT", Command::Chat},
    {"PCHAT", Command::Pchat},
    {"QUIT", Command::Quit},
    {"SND", Command::Snd},
    {"INIT", Command::Init},
    {"INFO", Command::Info},
    {"RQST", Command::Rqst},
    {"REGR", Command::Regr},
    {"ERR", Command::Err},
    {"PLAIN", Command::PlainMember},
    {"UCHAT", Command::Uchat},
    {"RELAY", Command::Relay},
}};

}  // namespace

QString FromWire(QByteArrayView bytes) { return ByteText::decode(bytes); }
QByteArray ToWire(const QString& text) { return text.toUtf8(); }

QByteArray BuildInit() { return QByteArrayLiteral("INIT"); }

QByteArray BuildRqst(const LocalIdentity& me) { return nameBlock("RQST", me, me.id); }

QByteArray BuildInfo(const LocalIdentity& me, bool isPrivate, bool nameIsAddress)
{
    QByteArray out = nameBlock("INFO", me, nameIsAddress ? me.address : me.id);
    out += isPrivate ? "\n@Private: TRUE" : "\n@Private: FALSE";
    return out;
}

QByteArray BuildRegr(const QString& id) { return "REGR " + ToWire(id); }

QByteArray BuildChat(const QString& text) { return "CHAT " + ToWire(text); }

QByteArray BuildPchatPrefix(const ByteText& speakerId, const ByteText& speakerNick)
{
    return "PCHAT " + speakerId.bytes() + " (" + speakerNick.bytes() + ") ";
}

QByteArray BuildPchat(const ByteText& speakerId, const ByteText& speakerNick, QByteArrayView text)
{
    QByteArray out = BuildPchatPrefix(speakerId, speakerNick);
    out.append(text.data(), text.size());
    return out;
}

namespace {
constexpr char kGreetingStart[] = "Hi ";
constexpr char kGreetingEnd[] = "! Parlino session initiated";
}  // namespace

QByteArray BuildGreeting(const ByteText& nickName, const ByteText& address)
{
    return "CHAT " + QByteArray(kGreetingStart) + nickName.bytes() + " at " + address.bytes() + kGreetingEnd;
}

bool IsGreeting(QByteArrayView chatArgs)
{
    return chatArgs.startsWith(kGreetingStart) && chatArgs.endsWith(kGreetingEnd) && chatArgs.contains(" at ");
}

QByteArray BuildQuit() { return QByteArrayLiteral("QUIT"); }

QByteArray BuildErr(QByteArrayView word)
{
    QByteArray out("ERR ");
    out.append(word.data(), word.size());
    return out;
}

QByteArray BuildPlainMember(const ByteText& id, const ByteText& nickName)
{
    return "PLAIN " + id.bytes() + " (" + nickName.bytes() + ")";
}

QByteArray BuildUchatPrefix(const ByteText& speakerId, const ByteText& speakerNick)
{
    return "UCHAT " + speakerId.bytes() + " (" + speakerNick.bytes() + ") ";
}

QByteArray BuildRelay(bool allowed)
{
    return allowed ? QByteArrayLiteral("RELAY TRUE") : QByteArrayLiteral("RELAY FALSE");
}

bool SealedOnly(Command command)
{
    return command == Command::PlainMember || command == Command::Uchat || command == Command::Relay;
}

Message Parse(QByteArrayView message)
{
    Message m;
    const qsizetype start = skipBlanks(message, 0);
    const qsizetype end = tokenEnd(message, start);
    const QByteArrayView word = message.sliced(start, end - start);
    m.word = capped(word);
    // The arguments are counted from the start of the message, one past the
    // length of the word.
    const qsizetype argsAt = qMin(word.size() + 1, message.size());
    m.args = message.sliced(argsAt);
    for (const CommandName& c : kCommands) {
        // Words of four or five letters: compared here, not in a call per word.
        if (word.size() == c.word.size() && std::equal(word.begin(), word.end(), c.word.begin())) {
            m.command = c.command;
            break;
        }
    }
    return m;
}

Handshake ParseHandshake(QByteArrayView args)
{
    Handshake h;
    if (const qsizetype at = afterLabel(args, "@Name:"); at >= 0) {
        h.hasName = true;
        readNameAndNick(args, at, h.id, h.nickName);
    }
    if (const qsizetype at = afterLabel(args, "@Address:"); at >= 0) {
        const QByteArrayView token = tokenAt(args, skipBlanks(args, at));
        const qsizetype colon = token.indexOf(':');
        if (colon < 0) {
            h.address = ByteText::fromBytes(token);
        } else {
            h.address = ByteText::fromBytes(token.first(colon));
            h.port = ByteText::fromBytes(token.sliced(colon + 1));
        }
    }
    // "@Key:" carries nothing this side uses.
    if (const qsizetype at = afterLabel(args, "@Private:"); at >= 0) {
        h.isPrivate = tokenAt(args, skipBlanks(args, at)) != QByteArrayView("FALSE");
    }
    return h;
}

Pchat ParsePchat(QByteArrayView args)
{
    Pchat p;
    readNameAndNick(args, 0, p.id, p.nickName);
    const qsizetype first = args.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : args.indexOf(' ', first + 1);
    if (second >= 0) {
        p.hasText = true;
        p.text = FromWire(args.sliced(second + 1));
    }
    return p;
}

QString FirstToken(QByteArrayView args) { return FromWire(tokenAt(args, skipBlanks(args, 0))); }

bool ParseRelay(QByteArrayView args) { return tokenAt(args, skipBlanks(args, 0)) == QByteArrayView("TRUE"); }

const Sound& SoundFor(SoundCode code) { return kSounds[static_cast<size_t>(code)]; }

QByteArray BuildSnd(SoundCode code) { return QByteArray("SND ") + SoundFor(code).code; }

const Sound* FindSound(QByteArrayView args)
{
    const QByteArrayView token = tokenAt(args, skipBlanks(args, 0));
    for (const Sound& s : kSounds) {
        if (token == QByteArrayView(s.code)) return &s;
    }
    return nullptr;
}

}  // namespace ChatProtocol
