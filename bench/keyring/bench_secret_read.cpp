// How long the program's secret reads take: the first one of a process (which
// starts the keyring's machinery) and the ones after it, through the same
// SecretStore the settings use. Run it in a desktop session with a keyring
// (bench/keyring/keyring.sh sets one up):
//   bench_secret_read [--reads N] [SERVICE]
#include "base/keyring/KeyringClient.h"
#include "base/keyring/SecretStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char* resultName(SecretStore::Result r)
{
    switch (r) {
    case SecretStore::Result::Ok:
        return "ok";
    case SecretStore::Result::NotFound:
        return "not found";
    case SecretStore::Result::Unavailable:
        return "unavailable";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int reads = 20;
    if (args.size() >= 2 && args.first() == QStringLiteral("--reads")) {
        reads = std::max(1, args.at(1).toInt());
        args = args.mid(2);
    }
    KeyringClient client;
    const SecretStore store(&client, args.isEmpty() ? QStringLiteral("Parlino-bench") : args.first());

    QString value;
    QElapsedTimer clock;
    clock.start();
    const SecretStore::Result first = store.read(QStringLiteral("SecurityWord"), &value);
    const double firstMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::vector<double> later;
    for (int i = 0; i < reads; ++i) {
        clock.restart();
        store.read(QStringLiteral("SecurityWord"), &value);
        later.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(later.begin(), later.end());
    std::printf("first read %.2f ms (%s), later reads median %.2f ms over %d\n", firstMs, resultName(first),
                later[later.size() / 2], reads);
    return first == SecretStore::Result::Unavailable ? 1 : 0;
}
