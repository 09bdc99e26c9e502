// The Redis Cluster routing that is ours (tools/directory/ClusterSlots): key
// slots with hash tags, the slot map from CLUSTER SLOTS, MOVED and ASK. The
// slots were read off a real node with CLUSTER KEYSLOT; the replies are RESP
// text read by hiredis's own reader, as the links read them.
#include "ClusterSlots.h"

#include <QTest>

#include <hiredis/hiredis.h>

#include <memory>

using namespace parlino::directory::cluster;

namespace {

struct ReplyDeleter {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

ReplyPtr Read(const std::string& resp)
{
    redisReader* reader = redisReaderCreate();
    redisReaderFeed(reader, resp.data(), resp.size());
    void* reply = nullptr;
    const int rc = redisReaderGetReply(reader, &reply);
    redisReaderFree(reader);
    return ReplyPtr(rc == REDIS_OK ? static_cast<redisReply*>(reply) : nullptr);
}

// A CLUSTER SLOTS entry: start, end, master host and port (and an id).
std::string Range(int first, int last, const std::string& host, int port)
{
    return "*3\r\n:" + std::to_string(first) + "\r\n:" + std::to_string(last) + "\r\n*3\r\n$"
           + std::to_string(host.size()) + "\r\n" + host + "\r\n:" + std::to_string(port) + "\r\n$2\r\nid\r\n";
}

}  // namespace

class TestRedisClusterSlots : public QObject
{
    Q_OBJECT
private slots:
    void keySlots_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("slot");
        QTest::newRow("plain key") << QByteArray("foo") << 12182;
        QTest::newRow("another") << QByteArray("bar") << 5061;
        QTest::newRow("the CRC16 check value") << QByteArray("123456789") << 12739;
        QTest::newRow("hash tag") << QByteArray("{user1000}.following") << 3443;
        QTest::newRow("empty tag: the whole key") << QByteArray("foo{}{bar}") << 8363;
        QTest::newRow("the first brace opens") << QByteArray("foo{{bar}}zap") << 4015;
        QTest::newRow("only the first tag") << QByteArray("foo{bar}{zap}") << 5061;
        QTest::newRow("only braces") << QByteArray("{}") << 15257;
        QTest::newRow("a binding's key") << QByteArray("pb:{alice@example.org}") << 8282;
    }
    void keySlots()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, slot);
        QCOMPARE(KeySlot(std::string_view(key.constData(), static_cast<size_t>(key.size()))), slot);
    }

    void keysOfOneIdShareASlot()
    {
        const int binding = KeySlot("pb:{alice@example.org}");
        QCOMPARE(KeySlot("pp:{alice@example.org}"), binding);
        QCOMPARE(KeySlot("pg:{alice@example.org}"), binding);
        QCOMPARE(KeySlot("alice@example.org"), binding);
        // An ID that holds braces itself still keeps its keys together.
        QCOMPARE(KeySlot("pb:{a}b}"), KeySlot("pp:{a}b}"));
    }

    void redirects_data()
    {
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QByteArray>("node");
        QTest::newRow("moved") << QByteArray("MOVED 3999 127.0.0.1:6381") << true << true << 3999
                               << QByteArray("127.0.0.1:6381");
        QTest::newRow("ask") << QByteArray("ASK 12182 10.0.0.7:7000") << true << false << 12182
                             << QByteArray("10.0.0.7:7000");
        QTest::newRow("ipv6 node") << QByteArray("MOVED 1 ::1:7001") << true << true << 1 << QByteArray("::1:7001");
        QTest::newRow("slot out of range")
            << QByteArray("MOVED 16384 127.0.0.1:6381") << false << false << 0 << QByteArray();
        QTest::newRow("no port") << QByteArray("MOVED 1 127.0.0.1") << false << false << 0 << QByteArray();
        QTest::newRow("port 0") << QByteArray("ASK 1 127.0.0.1:0") << false << false << 0 << QByteArray();
        QTest::newRow("other error") << QByteArray("CLUSTERDOWN The cluster is down") << false << false << 0
                                     << QByteArray();
        QTest::newRow("lower case") << QByteArray("moved 1 127.0.0.1:1") << false << false << 0 << QByteArray();
    }
    void redirects()
    {
        QFETCH(QByteArray, error);
        QFETCH(bool, ok);
        QFETCH(bool, moved);
        QFETCH(int, slot);
        QFETCH(QByteArray, node);
        const auto r = ParseRedirect(std::string_view(error.constData(), static_cast<size_t>(error.size())));
        QCOMPARE(r.has_value(), ok);
        if (!r) return;
        QCOMPARE(r->kind == Redirect::Kind::Moved, moved);
        QCOMPARE(r->slot, slot);
        QCOMPARE(QByteArray::fromStdString(r->node.Text()), node);
    }

    void slotMapFromClusterSlots()
    {
        const std::string resp = "*3\r\n" + Range(0, 5460, "127.0.0.1", 7000) + Range(5461, 10922, "", 7001)
                                 + Range(10923, 16383, "127.0.0.1", 7002);
        const ReplyPtr reply = Read(resp);
        QVERIFY(reply);
        SlotMap map;
        std::string error;
        QVERIFY2(map.Load(reply.get(), "127.0.0.9", &error), error.c_str());
        QVERIFY(map.Complete());
        QCOMPARE(map.nodes().size(), std::size_t{3});
        QCOMPARE(map.nodes()[static_cast<std::size_t>(map.NodeOf(0))].Text(), std::string("127.0.0.1:7000"));
        // A master named with an empty host is the node that was asked.
        QCOMPARE(map.nodes()[static_cast<std::size_t>(map.NodeOf(5461))].Text(), std::string("127.0.0.9:7001"));
        QCOMPARE(map.nodes()[static_cast<std::size_t>(map.NodeOfKey("foo"))].Text(), std::string("127.0.0.1:7002"));
        // MOVED: one slot elsewhere, the rest as it was.
        map.Move(12182, NodeAddress{"127.0.0.1", 7003});
        QCOMPARE(map.nodes()[static_cast<std::size_t>(map.NodeOfKey("foo"))].Text(), std::string("127.0.0.1:7003"));
        QCOMPARE(map.nodes()[static_cast<std::size_t>(map.NodeOf(12181))].Text(), std::string("127.0.0.1:7002"));
    }

    void slotMapRefusesOtherShapes_data()
    {
        QTest::addColumn<QByteArray>("resp");
        QTest::newRow("an error") << QByteArray("-ERR This instance has cluster support disabled\r\n");
        QTest::newRow("not a list") << QByteArray(":1\r\n");
        QTest::newRow("range without master") << QByteArray("*1\r\n*2\r\n:0\r\n:16383\r\n");
        QTest::newRow("end before start") << QByteArray(("*1\r\n" + Range(10, 5, "h", 1)).c_str());
        QTest::newRow("slot past the end") << QByteArray(("*1\r\n" + Range(0, 16384, "h", 1)).c_str());
        QTest::newRow("port out of range") << QByteArray(("*1\r\n" + Range(0, 16383, "h", 70000)).c_str());
    }
    void slotMapRefusesOtherShapes()
    {
        QFETCH(QByteArray, resp);
        const ReplyPtr reply = Read(resp.toStdString());
        QVERIFY(reply);
        SlotMap map;
        map.Move(0, NodeAddress{"kept", 1});
        QVERIFY(!map.Load(reply.get(), "asked"));
        // Unchanged.
        QCOMPARE(map.nodes()[static_cast<std::size_t>(map.NodeOf(0))].Text(), std::string("kept:1"));
    }

    void partialMapIsIncomplete()
    {
        const ReplyPtr reply = Read("*1\r\n" + Range(0, 100, "h", 1));
        SlotMap map;
        QVERIFY(map.Load(reply.get(), "asked"));
        QVERIFY(!map.Complete());
        QCOMPARE(map.NodeOf(101), -1);
    }
};

QTEST_APPLESS_MAIN(TestRedisClusterSlots)
#include "test_redis_cluster_slots.moc"
