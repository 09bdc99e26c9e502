#include "base/keyring/SecretStore.h"

#include "base/keyring/KeyringClient.h"

#include <QThread>

namespace {

// The program's keyring helper, when this thread may use it.
KeyringClient* client()
{
    KeyringClient* c = KeyringClient::shared();
    return c && c->thread() == QThread::currentThread() ? c : nullptr;
}

}  // namespace

SecretStore::SecretStore(QString service)
    : m_service(std::move(service))
{
}

SecretStore::Result SecretStore::read(const QString& key, QString* value) const
{
    KeyringClient* c = client();
    return c ? c->read(m_service, key, value) : Result::Unavailable;
}

SecretStore::Result SecretStore::write(const QString& key, const QString& value) const
{
    KeyringClient* c = client();
    return c ? c->write(m_service, key, value) : Result::Unavailable;
}
