#pragma once

// The directory client built from its Context alone, with a fake of each
// interface it is handed: message boxes, the clock (stepped, so the worker's
// passes run as the test moves it on) and the contact list as the place the
// answers go. Nothing of the rest of the program is made.
#include "Fakes.h"

#include "base/net/LocalAddress.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "directory/DirectoryService.h"

#include <QHostAddress>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <initializer_list>
#include <memory>

class CDirectoryRequest;

// Where the answers to queries go: the last report for each ID (kept as the
// reply spelled it) and every report in order.
class RecordingPresence : public PresenceSink
{
public:
    struct Report {
        QByteArray id;
        QString address;
        int port = 0;
    };
    void ContactReported(const ByteText& id, const QString& address, int port) override;
    // The last report about id (the reply's own bytes); none: offline.
    Report last(const QByteArray& id) const;
    bool online(const QByteArray& id) const { return !last(id).address.isEmpty(); }

    QList<Report> reports;
};

class DirectoryFixture
{
public:
    // A program on its own loopback address whose directory server is the
    // one at serverAddress. The worker's pauses follow the stepped clock,
    // or real time (RealClock).
    enum Pauses { SteppedClock, RealClock };
    DirectoryFixture(const char* appAddress, const char* serverAddress, Pauses pauses = SteppedClock);
    ~DirectoryFixture();

    // As the program starts: the reply socket, the worker (directory use as
    // the settings say) and, with an identity stored, the registration.
    // False when the worker did not get to its first pause.
    bool start();
    // As an opened list does: a query for each person, due at once.
    void query(std::initializer_list<const char*> ids);
    // As the program exits: the worker stopped, the queue emptied and the
    // reply socket closed, then the sign-off.
    void closeForExit();
    // What the identity dialog does once the user has entered an identity.
    void enterIdentity(const QString& id, const QString& word);
    // The clock moved on by ms: every pass of the worker in that time has
    // been made when it returns.
    bool advance(int ms) { return clock.advance(ms); }

    // The queued requests as "opcode payload" texts, in queue order.
    QStringList queue();
    // A field of the first request with this opcode, read under the queue lock.
    template <typename F>
    auto request(char opcode, F read)
    {
        const ListLock held(directory.queue().list());
        CDirectoryRequest* r = directory.queue().FindDirectoryRequest(opcode);
        return r ? read(*r) : decltype(read(*r))();
    }
    // The request with this opcode and payload, or null.
    CDirectoryRequest* find(char opcode, const QByteArray& payload);

    QTemporaryDir dir;
    ScriptedAppUi boxes;
    FakeClock clock;
    std::unique_ptr<SettingsStore> settings;
    UserIdentity identity;
    CachedFlags flags;
    LocalAddressService localAddress;
    RecordingPresence presence;
    DirectoryService directory;
    // How often the directory asked for another identity.
    int identityQuestions = 0;
    bool started = false;
    // What the user enters then (empty id: the dialog is cancelled).
    QString newId, newWord;
};
