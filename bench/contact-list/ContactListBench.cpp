// One hint-104 refresh of the contact list: every row's state recomputed
// from the person's connections and presence, changed rows announced to the
// views. Measured on the real pane (CUserListView, shown offscreen) with a
// running count of contacts, in the situations a session goes through:
//
//   steady            nobody changes (the common case, twice a second)
//   steady, chatting  the same with 100 connections in GroupList/PrivateList
//   100 changes       100 people come online or go offline each refresh
//   all change        every person changes at once (a first directory wave)
//
// "lookups alone" times just the state rule for every person with the
// straightforward per-person lookups (GetGroupConnection and
// GetPrivateConnection, each walking the lists by ID and then by address),
// to compare with the refresh, which takes the lists' peer IDs once.
//
//   bench_contact_list [contacts] [rounds]
#include "app/KibbitApp.h"
#include "base/settings/SettingsStore.h"
#include "chat/ChatSocket.h"
#include "chat/PeerInfo.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/UserListView.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
    double median, mean, worst;  // microseconds
};

Stats measure(int rounds, const std::function<void(int)>& prepare, const std::function<void()>& work)
{
    std::vector<double> times;
    times.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        if (prepare) prepare(i);
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) sum += t;
    return {times[times.size() / 2], sum / static_cast<double>(times.size()), times.back()};
}

void report(const char* what, const Stats& s)
{
    std::printf("%-34s median %9.1f us   mean %9.1f us   worst %9.1f us\n", what, s.median, s.mean, s.worst);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const int contacts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

    QTemporaryDir dir;
    CKibbitApp::Services services;
    services.settings = SettingsStore::onFile(dir.filePath(QStringLiteral("settings.ini")));
    CKibbitApp app(std::move(services));
    app.flags().soundsOn.store(0);
    CKibbitDoc& doc = *app.document();
    for (int i = 0; i < contacts; ++i) {
        auto c = std::make_unique<CChatter>();
        c->SetName(QStringLiteral("Person %1").arg(i));
        c->SetId(QStringLiteral("person.%1@example.org").arg(i));
        doc.appendRecord(std::move(c));
    }
    const WindowServices& ws = app.windowServices();
    auto pane = std::make_unique<CUserListView>(ContactListContext{
        &doc, ws.chat, ws.flags, ws.identity, ws.localAddress, ws.sounds, ws.contactsUi, ws.settings, {}});
    pane->resize(600, 800);
    pane->show();
    QApplication::processEvents();
    auto refresh = [&doc] { doc.UpdateAllViews(nullptr, Hint::Refresh); };
    auto setMode = [&doc](int mode) {
        doc.UpdateAllViews(nullptr, DocumentUpdate::Mode(mode));
        QApplication::processEvents();
    };
    refresh();

    std::printf("%d contacts, %d refreshes per line\n\n", contacts, rounds);
    for (int mode : {1, 0}) {
        setMode(mode);
        std::printf("%s\n", mode == 1 ? "details (QTreeView)" : "large icons (QListView)");
        report("steady", measure(rounds, nullptr, refresh));

        const int step = std::max(1, contacts / 100);
        // Every other round the people come online, in between they go offline.
        auto toggle = [&doc](int round, int every) {
            const QString address = round % 2 == 0 ? QStringLiteral("10.0.0.1") : QString();
            for (int i = 0; i < doc.count(); i += every) doc.at(i)->SetAddress(address);
        };
        report("100 changes", measure(
                                  rounds, [&](int r) { toggle(r, step); }, refresh));
        report("100 changes, with repaint", measure(
                                                rounds, [&](int r) { toggle(r, step); },
                                                [&] {
                                                    refresh();
                                                    QApplication::processEvents();
                                                }));
        report("all change", measure(
                                 std::max(1, rounds / 10), [&](int r) { toggle(r, 1); }, refresh));
        for (int i = 0; i < doc.count(); ++i) doc.at(i)->SetAddress(QString());
        refresh();
        std::printf("\n");
    }
    setMode(1);

    // 100 chats: half in the group, half in private windows.
    std::vector<CChatSocket*> chats;
    for (int i = 0; i < 100; ++i) {
        auto* c = new CChatSocket(app.chat());
        c->SetPeer(new CPeerInfo(QStringLiteral("PERSON.%1@example.org").arg(i * (contacts / 100)),
                                 QStringLiteral("nick"), QString(), QStringLiteral("18234")));
        (i % 2 ? app.connections().PrivateList() : app.connections().GroupList()).append(c);
        chats.push_back(c);
    }
    refresh();
    report("steady, 100 chatting", measure(rounds, nullptr, refresh));
    report("lookups alone, per person", measure(std::max(1, rounds / 10), nullptr, [&doc, &app] {
               int chatting = 0;
               for (int i = 0; i < doc.count(); ++i) {
                   const CChatter* c = doc.at(i);
                   chatting += c->GetGroupConnection(app.connections()) || c->GetPrivateConnection(app.connections());
               }
               if (chatting < 0) std::puts("");
           }));
    for (CChatSocket* c : chats) c->Destroy();
    pane.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
