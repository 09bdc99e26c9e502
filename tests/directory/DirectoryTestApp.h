#pragma once

#include "TestSupport.h"

#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryRequest.h"

#include <QHostAddress>

#include <initializer_list>
#include <memory>

// A program on its own loopback address whose directory server is the one
// at serverAddress.
struct DirectoryTestApp {
    DirectoryTestApp(const char* appAddress, const char* serverAddress)
        : address(appAddress)
    {
        t.settings().writeText(Keys::directoryServerV2, QString::fromLatin1(serverAddress));
    }
    bool start()
    {
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(QString::fromLatin1(address));
        return t.start(o);
    }
    CKibbitApp& app() { return t.app; }
    CKibbitDoc* doc() { return t.app.document(); }
    CChatter* contact(const char* id) { return doc()->FindById(QString::fromLatin1(id)); }
    // A list with these people is opened: the records, then the queries.
    void open(std::initializer_list<const char*> ids)
    {
        doc()->DeleteContents();
        for (const char* id : ids) {
            auto c = std::make_unique<CChatter>();
            c->SetId(QString::fromLatin1(id));
            doc()->appendRecord(std::move(c));
        }
        doc()->RequeryMembers();
    }
    // The queued requests as "opcode payload" texts, in queue order.
    QStringList queue()
    {
        // The worker changes the requests.
        const LockedObjectList<CDirectoryRequest>& list = t.app.directory().queue().list();
        const ListLock held(list);
        QStringList out;
        for (CDirectoryRequest* r : list.items()) {
            out << QString(QLatin1Char(r->GetOpcode()))
                       + QString::fromLatin1(r->GetPayload()).replace(QChar(1), QLatin1Char('|'));
        }
        return out;
    }
    // A field of the first request with this opcode, read under the queue lock.
    template <typename F>
    auto request(char opcode, F read)
    {
        const ListLock held(t.app.directory().queue().list());
        CDirectoryRequest* r = t.app.directory().queue().FindDirectoryRequest(opcode);
        return r ? read(*r) : decltype(read(*r))();
    }
    const char* address;
    TestApp t;
};
