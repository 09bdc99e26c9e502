#include "base/SecretStore.h"

#include "base/Modules.h"

namespace {

KeyringBackend* backend()
{
    static KeyringBackend* const loaded = [] {
        const auto get =
            Modules::resolveFunction<KeyringModule::GetFunction>(KeyringModule::Name, KeyringModule::Entry);
        return get ? get() : nullptr;
    }();
    return loaded;
}

}  // namespace

SecretStore::SecretStore(QString service)
    : m_service(std::move(service))
{
}

SecretStore::Result SecretStore::read(const QString& key, QString* value) const
{
    KeyringBackend* k = backend();
    return k ? k->read(m_service, key, value) : Result::Unavailable;
}

SecretStore::Result SecretStore::write(const QString& key, const QString& value) const
{
    KeyringBackend* k = backend();
    return k ? k->write(m_service, key, value) : Result::Unavailable;
}
