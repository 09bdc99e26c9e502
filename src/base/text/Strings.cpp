#include "base/text/Strings.h"

#include <QHash>

namespace {

const QHash<int, QString>& table()
{
    static const QHash<int, QString> t = {
        {Str::ProductName, QStringLiteral("Parlino")},
        {Str::SocketsInitFailed, QStringLiteral("Windows sockets initialization failed.")},
        {Str::AppRegistryName, QStringLiteral("Kibbit")},
        {Str::Ready, QStringLiteral("Ready")},
        {Str::EditPerson, QStringLiteral("Edit Person")},
        {Str::AskChatWith, QStringLiteral("Are you sure you want to chat with \"%1\"?")},
        {Str::Directory, QStringLiteral("DIRECTORY")},
        {Str::AskStopChatting, QStringLiteral("Are you sure you want to stop chatting with \"%1\"?")},
        {Str::NotChatting, QStringLiteral("You are not chatting with \"%1\"!")},
        {Str::ChatWithCaption, QStringLiteral("Chat With...")},
        {Str::NotGroupChatting, QStringLiteral("You are not group chatting with \"%1\"!")},
        {Str::AskDeletePerson, QStringLiteral("Are you sure you want to delete \"%1\" permanently from this list?")},
        {Str::ConnectFailed, QStringLiteral("The connection with \"%1\" at address %2 could not be made!")},
        {Str::NoSpacesAllowed, QStringLiteral("There are no spaces allowed in this field!")},
        {Str::FileSent, QStringLiteral("The file \"%1\" was successfully sent to \"%2\"!")},
        {Str::FileReceived, QStringLiteral("The file \"%1\" was successfully received from \"%2\"!")},
        {Str::Dnd, QStringLiteral("DND")},
        {Str::HelpOpenFailed, QStringLiteral("Parlino could not open its online help at\n%1\n"
                                             "Please make sure that your web browser is configured correctly.")},
        {Str::EmailRequestsInfo, QStringLiteral("If you are not using Directory Sevices, or the person you wish\n"
                                                "to chat with is not online (a red icon), Parlino can send a\n"
                                                "chat request via standard internet email. This is an advanced\n"
                                                "feature that requires an email account and access to a SMTP\n"
                                                "and POP3 server. If this makes no sense to you, then leave all\n"
                                                "of these fields blank.")},
        {Str::NotOnline, QStringLiteral("\"%1\" is not online!")},
        {Str::NoEmailSettings, QStringLiteral("You have not specified your \"Email Chat Request\" information\n"
                                              "in the Preferences dialog. Parlino cannot send\n"
                                              "an email request unless this information is supplied!")},
        {Str::ByParlino, QStringLiteral("by Parlino")},
    };
    return t;
}

}  // namespace

QString LoadString(int id) { return table().value(id); }

QString Message(int id, const QString& a1) { return LoadString(id).arg(a1); }

QString Message(int id, const QString& a1, const QString& a2) { return LoadString(id).arg(a1, a2); }
