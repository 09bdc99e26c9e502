#include "base/keyring/SecretStore.h"

#include "base/keyring/KeyringClient.h"

#include <QThread>

namespace {

// The keyring helper's client, when this thread may use it.
KeyringClient* usable(KeyringClient* c) { return c && c->thread() == QThread::currentThread() ? c : nullptr; }

}  // namespace

SecretStore::SecretStore(KeyringClient* client, QString service)
    : m_client(client)
    , m_service(std::move(service))
{
}

SecretStore::Result SecretStore::read(const QString& key, QString* value) const
{
    KeyringClient* c = usable(m_client);
    return c ? c->read(m_service, key, value) : Result::Unavailable;
}

SecretStore::Result SecretStore::write(const QString& key, const QString& value) const
{
    KeyringClient* c = usable(m_client);
    return c ? c->write(m_service, key, value) : Result::Unavailable;
}
