// The notifier against a notification service of the test's own on a
// private bus: what it sends (summary, escaped or plain body, icon, action),
// when it sends nothing, one notification per key, activation, withdrawal,
// and a bus without a service.
#include "NotificationService.h"
#include "TestSupport.h"
#include "notifications/NotificationKeys.h"

#include "base/settings/SettingsStore.h"
#include "notifications/DesktopNotifier.h"

#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kWait = 5000;
const QString kNick = QStringLiteral("Bob");
const QString kId = QStringLiteral("bob@example.com");

}  // namespace

class TestDesktopNotifier : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<SettingsStore> settings;
    std::atomic<int> dnd{0};
    std::unique_ptr<NotificationService> service;
    std::unique_ptr<DesktopNotifier> notifier;
    int connections = 0;

    QDBusConnection newConnection() { return bus->connect(QStringLiteral("c%1").arg(++connections)); }

    void startService(QStringList capabilities)
    {
        service = std::make_unique<NotificationService>(std::move(capabilities));
        QVERIFY(service->registerOn(newConnection()));
    }

    // Waits until the service has received n notifications.
    bool received(int n) const
    {
        return QTest::qWaitFor([&] { return service->received.size() >= n; }, kWait) && service->received.size() == n;
    }

private Q_SLOTS:
    void init()
    {
        bus = std::make_unique<PrivateBus>();
        if (!bus->running()) QSKIP("dbus-daemon did not start (scripts/test installs the dbus package)");
        settings = SettingsStore::onFile(dir.filePath(QStringLiteral("n.ini")), TestKeyringService());
        dnd = 0;
        notifier = std::make_unique<DesktopNotifier>(DesktopNotifier::Context{*settings, dnd}, newConnection());
    }
    void cleanup()
    {
        notifier.reset();
        service.reset();
        bus.reset();
        settings.reset();
    }

    // A peer's text is never read as markup: escaped for a service that
    // reads markup in bodies, as typed for one that does not.
    void bodyEscaping_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sent");
        const QString markup = QStringLiteral("<b>hi</b> & <img src=\"file:///etc/x.png\"/> it's <a href=x>y</a>");
        QTest::newRow("markup service") << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")} << markup
                                        << QStringLiteral("&lt;b&gt;hi&lt;/b&gt; &amp; &lt;img src=&quot;file:///etc/"
                                                          "x.png&quot;/&gt; it&#39;s &lt;a href=x&gt;y&lt;/a&gt;");
        QTest::newRow("plain service") << QStringList{QStringLiteral("body")} << markup << markup;
        QTest::newRow("lines become one") << QStringList{QStringLiteral("body-markup")}
                                          << QStringLiteral("one\ntwo\r\n\tthree") << QStringLiteral("one two three");
    }
    void bodyEscaping()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        QFETCH(QString, sent);
        startService(capabilities);
        QVERIFY(notifier->notify(DesktopNotifier::Kind::ChatLine, kNick, kId, body, [] {}));
        QVERIFY(received(1));
        const NotificationService::Notification& n = service->received[0];
        QCOMPARE(n.body, sent);
        // The summary is plain text for every service.
        QCOMPARE(n.summary, QStringLiteral("Bob (bob@example.com)"));
        QCOMPARE(n.appName, QStringLiteral("Parlino"));
        QCOMPARE(n.appIcon, QStringLiteral("parlino"));
        QCOMPARE(n.actions.value(0), QStringLiteral("default"));
        QCOMPARE(n.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("parlino"));
        QCOMPARE(n.replacesId, 0u);
    }

    // Summaries and default bodies of each kind.
    void kinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("sentBody");
        using K = DesktopNotifier::Kind;
        QTest::newRow("chat request") << int(K::ChatRequest) << kNick << QString()
                                      << QStringLiteral("Chat request from Bob (bob@example.com)")
                                      << QStringLiteral("wants to chat with you");
        QTest::newRow("mailed request") << int(K::MailedRequest) << QString() << QString()
                                        << QStringLiteral("Mailed chat request from bob@example.com")
                                        << QStringLiteral("wants to chat with you");
        QTest::newRow("alert") << int(K::Alert) << kNick << QStringLiteral("Lunch?")
                               << QStringLiteral("Alert from Bob (bob@example.com)") << QStringLiteral("Lunch?");
        QTest::newRow("file offer") << int(K::FileOffer) << QStringLiteral("BOB@example.com") << QString()
                                    << QStringLiteral("File offered by BOB@example.com")
                                    << QStringLiteral("wants to send you a file");
    }
    void kinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, nick);
        QFETCH(QString, body);
        QFETCH(QString, summary);
        QFETCH(QString, sentBody);
        startService({QStringLiteral("body")});
        QVERIFY(notifier->notify(DesktopNotifier::Kind(kind), nick, kId, body, [] {}));
        QVERIFY(received(1));
        QCOMPARE(service->received[0].summary, summary);
        QCOMPARE(service->received[0].body, sentBody);
    }

    // Do Not Disturb and the setting keep every notification back.
    void whenNothingIsShown_data()
    {
        QTest::addColumn<bool>("doNotDisturb");
        QTest::addColumn<bool>("settingOn");
        QTest::newRow("do not disturb") << true << true;
        QTest::newRow("setting off") << false << false;
        QTest::newRow("both") << true << false;
    }
    void whenNothingIsShown()
    {
        QFETCH(bool, doNotDisturb);
        QFETCH(bool, settingOn);
        startService({QStringLiteral("body")});
        dnd = doNotDisturb ? 1 : 0;
        settings->writeInt(Keys::showNotifications, settingOn ? 1 : 0);
        QVERIFY(!notifier->allowed());
        QVERIFY(!notifier->notify(DesktopNotifier::Kind::ChatLine, kNick, kId, QStringLiteral("held back"), [] {}));
        // Back on: the next one is the only one the service sees.
        dnd = 0;
        settings->writeInt(Keys::showNotifications, 1);
        QVERIFY(notifier->notify(DesktopNotifier::Kind::ChatLine, kNick, kId, QStringLiteral("shown"), [] {}));
        QVERIFY(received(1));
        QCOMPARE(service->received[0].body, QStringLiteral("shown"));
    }

    // Notifications of one key replace each other, even when they come faster
    // than the service answers; another key has its own.
    void onePerKey()
    {
        startService({QStringLiteral("body")});
        int windowA = 0, windowB = 0;
        QSignalSpy delivered(notifier.get(), &DesktopNotifier::delivered);
        notifier->notify(
            DesktopNotifier::Kind::ChatLine, kNick, kId, QStringLiteral("zero"), [] {}, &windowA);
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, kWait);
        const quint32 a = service->received[0].id;
        // Faster than the service answers.
        for (const char* text : {"one", "two", "three"}) {
            notifier->notify(
                DesktopNotifier::Kind::ChatLine, kNick, kId, QString::fromLatin1(text), [] {}, &windowA);
        }
        notifier->notify(
            DesktopNotifier::Kind::ChatLine, QStringLiteral("Cy"), QStringLiteral("cy"), QStringLiteral("other"), [] {},
            &windowB);
        auto bodies = [&] {
            QStringList b;
            for (const auto& n : service->received) b << n.body;
            return b;
        };
        QTRY_VERIFY_WITH_TIMEOUT(bodies().contains("three") && bodies().contains("other"), kWait);
        QCOMPARE(service->showing.size(), 2);
        for (const auto& n : service->received) {
            if (n.body != QStringLiteral("other")) QCOMPARE(n.id, a);
        }
        // Lines in between that never showed were skipped, not queued:
        // "one" went out at once, "two" gave way to "three".
        QVERIFY(!bodies().contains("two"));
        QCOMPARE(service->received.last().body == QStringLiteral("three") ? service->received.last().id : a, a);
        // Dismissed by the user: the next line makes a new one.
        service->dismiss(a);
        QTest::qWait(100);
        const int before = service->received.size();
        notifier->notify(
            DesktopNotifier::Kind::ChatLine, kNick, kId, QStringLiteral("four"), [] {}, &windowA);
        QVERIFY(received(before + 1));
        QVERIFY(service->received.last().id != a);
        QCOMPARE(service->received.last().replacesId, 0u);
    }

    // A click runs the callback of that notification only; a withdrawn one
    // is closed and its click does nothing.
    void clickAndWithdraw()
    {
        startService({QStringLiteral("body")});
        int windowA = 0, windowB = 0;
        QStringList ran;
        QSignalSpy delivered(notifier.get(), &DesktopNotifier::delivered);
        notifier->notify(
            DesktopNotifier::Kind::ChatLine, kNick, kId, QStringLiteral("a"), [&] { ran << "a"; }, &windowA);
        notifier->notify(
            DesktopNotifier::Kind::ChatLine, kNick, kId, QStringLiteral("b"), [&] { ran << "b"; }, &windowB);
        QVERIFY(received(2));
        // Both ids are known to the notifier once their replies are in.
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 2, kWait);
        service->click(service->received[1].id);
        QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList{QStringLiteral("b")}, kWait);
        notifier->withdraw(&windowA);
        QTRY_COMPARE_WITH_TIMEOUT(service->closedOnRequest, QList<quint32>{service->received[0].id}, kWait);
        service->click(service->received[0].id);
        QTest::qWait(200);
        QCOMPARE(ran, QStringList{QStringLiteral("b")});
    }

    // Without a service nothing is shown and nothing fails; a service that
    // comes later is used.
    void serviceMissingThenStarted()
    {
        QSignalSpy delivered(notifier.get(), &DesktopNotifier::delivered);
        QVERIFY(notifier->notify(DesktopNotifier::Kind::ChatLine, kNick, kId, QStringLiteral("lost"), [] {}));
        // The capabilities could not be asked: nothing went out at all.
        QTest::qWait(300);
        QCOMPARE(delivered.count(), 0);
        QVERIFY(notifier->capabilities().isEmpty());
        startService({QStringLiteral("body-markup")});
        QVERIFY(notifier->notify(DesktopNotifier::Kind::ChatLine, kNick, kId, QStringLiteral("a<b"), [] {}));
        QVERIFY(received(1));
        QCOMPARE(service->received[0].body, QStringLiteral("a&lt;b"));
        // The service stops: what it showed is forgotten, and the next one
        // asks the capabilities of whatever comes next.
        service->unregister();
        QTRY_VERIFY_WITH_TIMEOUT(notifier->capabilities().isEmpty(), kWait);
    }

    // Without a bus at all.
    void noBus()
    {
        DesktopNotifier offline(DesktopNotifier::Context{*settings, dnd}, QDBusConnection(QStringLiteral("nowhere")));
        QVERIFY(!offline.notify(DesktopNotifier::Kind::Alert, kNick, kId, QStringLiteral("x"), [] {}));
        offline.withdraw(this);
    }

    // A copy whose icon the theme lacks sends its pixels.
    void iconPixels()
    {
        startService({QStringLiteral("body")});
        DesktopNotifier::Appearance a;
        a.appName = QStringLiteral("Acme by Parlino");
        a.iconWidth = 2;
        a.iconHeight = 1;
        a.iconRgba = QByteArray("\xff\x00\x00\xff\x00\xff\x00\xff", 8);
        notifier->setAppearance(a);
        notifier->notify(DesktopNotifier::Kind::ChatLine, kNick, kId, QStringLiteral("x"), [] {});
        QVERIFY(received(1));
        QCOMPARE(service->received[0].appName, QStringLiteral("Acme by Parlino"));
        QVERIFY(service->received[0].hints.contains(QStringLiteral("image-data")));
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "test_desktop_notifier.moc"
