#include "base/platform/Modules.h"

#include "base/threads/ThreadSafety.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QtDebug>

namespace {

Mutex g_mutex;

struct Loaded {
    QLibrary* library = nullptr;  // never unloaded: callers keep its objects
    bool tried = false;
};

QHash<QByteArray, Loaded>& modules() REQUIRES(g_mutex)
{
    // Never destroyed: a loaded library stays for the program's life, and the
    // table must still reach it at exit (or it reads as leaked).
    static auto* table = new QHash<QByteArray, Loaded>;
    return *table;
}

QLibrary* load(const QByteArray& name)
{
    const QString file = QString::fromLatin1(name) + QStringLiteral(".so");
    QStringList errors;
    for (const QString& folder : Modules::searchPath()) {
        const QString path = QDir(folder).filePath(file);
        if (!QFileInfo::exists(path)) continue;
        auto* library = new QLibrary(path);
        if (library->load()) return library;
        errors << library->errorString();
        delete library;
    }
    if (errors.isEmpty())
        errors << QStringLiteral("not found in %1").arg(Modules::searchPath().join(QStringLiteral(", ")));
    qWarning().noquote() << "Parlino: module" << file << "did not load:" << errors.join(QStringLiteral("; "));
    return nullptr;
}

}  // namespace

QStringList Modules::searchPath()
{
    QStringList folders;
    if (const QString dir = qEnvironmentVariable("PARLINO_MODULE_DIR"); !dir.isEmpty()) folders << dir;
    if (QCoreApplication::instance()) {
        const QString program = QCoreApplication::applicationDirPath();
        folders << program;
        // An installed copy moved elsewhere keeps its modules beside its bin/.
        folders << QDir::cleanPath(program + QStringLiteral("/../") + QStringLiteral(PARLINO_RELATIVE_MODULEDIR));
    }
    folders << QStringLiteral(PARLINO_INSTALL_MODULEDIR);
    folders.removeDuplicates();
    return folders;
}

QString Modules::findProgram(const char* name)
{
    for (const QString& folder : searchPath()) {
        const QFileInfo file(QDir(folder).filePath(QString::fromLatin1(name)));
        if (file.isFile() && file.isExecutable()) return file.absoluteFilePath();
    }
    return {};
}

void* Modules::resolve(const char* name, const char* entry)
{
    MutexLock g(g_mutex);
    Loaded& m = modules()[QByteArray(name)];
    if (!m.tried) {
        m.tried = true;
        m.library = load(QByteArray(name));
    }
    if (!m.library) return nullptr;
    QFunctionPointer f = m.library->resolve(entry);
    if (!f) qWarning().noquote() << "Parlino: module" << m.library->fileName() << "has no" << entry;
    return reinterpret_cast<void*>(f);
}
