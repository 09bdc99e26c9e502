#include "DirectoryFixture.h"

#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryRequest.h"

namespace {

// As the contact list asks about each person.
constexpr int kQueryInterval = 60;
constexpr int kQueryRetries = 5;

}  // namespace

void RecordingPresence::ContactReported(const ByteText& id, const QString& address, int port)
{
    reports << Report{id.bytes(), address, port};
}

RecordingPresence::Report RecordingPresence::last(const QByteArray& id) const
{
    for (auto r = reports.crbegin(); r != reports.crend(); ++r) {
        if (r->id.compare(id, Qt::CaseInsensitive) == 0) return *r;
    }
    return Report{id, QString(), 0};
}

DirectoryFixture::DirectoryFixture(const char* appAddress, const char* serverAddress, Pauses pauses)
    : settings(TestSettingsIn(dir))
    , identity(*settings)
    , directory(DirectoryService::Context{identity, flags, clock, localAddress, boxes, PortNumbers{}})
{
    clock.setStepped(pauses == SteppedClock);
    localAddress.setListenAddress(QHostAddress(QString::fromLatin1(appAddress)));
    settings->writeText(Keys::directoryServerV2, QString::fromLatin1(serverAddress));
    directory.setPresenceSink(&presence);
    directory.setAskIdentity([this] {
        ++identityQuestions;
        if (!newId.isEmpty()) enterIdentity(newId, newWord);
    });
}

DirectoryFixture::~DirectoryFixture()
{
    directory.StopWorker();
    directory.CloseReplySocket();
}

bool DirectoryFixture::start()
{
    flags.directoryEnabled = settings->readInt(Keys::useDirectory) ? 1 : 0;
    directory.OpenReplySocket(localAddress.bindAddress());
    directory.StartWorker();
    // Its first pass made (over an empty queue) and the next one waiting for
    // the clock: what the test queues goes out when it moves the clock on.
    started = !clock.stepped() || clock.waitForPausedWorkers(1);
    if (!identity.id().isEmpty()) directory.UpdateDirectoryRegistration();
    return started;
}

void DirectoryFixture::query(std::initializer_list<const char*> ids)
{
    for (const char* id : ids) directory.queue().AddDirectoryRequest(id, '?', kQueryInterval, kQueryRetries);
}

void DirectoryFixture::closeForExit()
{
    directory.StopWorker();
    directory.CloseReplySocket();
    directory.SignOffDirectory();
}

void DirectoryFixture::enterIdentity(const QString& id, const QString& word)
{
    identity.writeText(Keys::EmailAddress, id);
    identity.writeText(Keys::SecurityWord, word);
    directory.UpdateDirectoryRegistration();
}

QStringList DirectoryFixture::queue()
{
    // The worker changes the requests.
    const LockedObjectList<CDirectoryRequest>& list = directory.queue().list();
    const ListLock held(list);
    QStringList out;
    for (const CDirectoryRequest* r : list.items()) {
        out << QString(QLatin1Char(r->GetOpcode()))
                   + QString::fromLatin1(r->GetPayload()).replace(QChar(1), QLatin1Char('|'));
    }
    return out;
}

CDirectoryRequest* DirectoryFixture::find(char opcode, const QByteArray& payload)
{
    const ListLock held(directory.queue().list());
    for (CDirectoryRequest* r : directory.queue().list().items()) {
        if (r->GetOpcode() == opcode && r->GetPayload() == payload) return r;
    }
    return nullptr;
}
