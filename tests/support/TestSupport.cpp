#include "TestSupport.h"

#include "app/Folders.h"
#include "app/MessageBox.h"
#include "contacts/Chatter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

int ScriptedUi::messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type)
{
    Box box{text, caption, type};
    boxes << box;
    if (onBox) onBox(box);
    if (!boxAnswers.empty()) {
        const int answer = boxAnswers.front();
        boxAnswers.pop_front();
        return answer;
    }
    return AppUi::messageBox(owner, text, caption, type);
}

bool ScriptedUi::createMainWindow()
{
    ++mainWindowsCreated;
    return onCreateMainWindow ? onCreateMainWindow() : true;
}

void ScriptedUi::closeMainWindowForExit() { ++exitCloses; }

bool ScriptedUi::runIdentityDialog(Identity& identity)
{
    ++identityDialogs;
    if (!identityAnswer) return false;
    identity = identityToEnter;
    return true;
}

namespace {

QString nextAnswer(std::deque<QString>& answers)
{
    if (answers.empty()) return QString();
    QString answer = answers.front();
    answers.pop_front();
    return answer;
}

} // namespace

QString ScriptedUi::getOpenListPath(QObject*, const QString& start)
{
    openPathStarts << start;
    return nextAnswer(openPathAnswers);
}

QString ScriptedUi::getSaveListPath(QObject*, const QString& suggested)
{
    savePathSuggestions << suggested;
    return nextAnswer(savePathAnswers);
}

bool ScriptedUi::runPersonDialog(QObject*, PersonMode mode, CChatter* person, PersonEntry& entry)
{
    personCalls << PersonCall{mode, person};
    if (personAnswers.empty()) return false;
    const std::optional<PersonEntry> answer = personAnswers.front();
    personAnswers.pop_front();
    if (!answer) return false;
    entry = *answer;
    if (mode == PersonMode::Edit && person) {
        person->SetName(answer->name);
        person->SetId(answer->id);
        person->SetColor(answer->colour);
    }
    return true;
}

std::optional<unsigned> ScriptedUi::chooseColour(QObject*, unsigned initial)
{
    colourRequests << initial;
    if (colourAnswers.empty()) return std::nullopt;
    const std::optional<unsigned> answer = colourAnswers.front();
    colourAnswers.pop_front();
    return answer;
}

void RecordingSoundPlayer::play(const QString& path) { played << QFileInfo(path).fileName(); }

void RecordingChatView::AddLine(const QString& name, const QString& text, unsigned colour)
{
    std::lock_guard g(mutex);
    recorded << Line{name, text, colour};
}

QList<RecordingChatView::Line> RecordingChatView::lines() const
{
    std::lock_guard g(mutex);
    return recorded;
}

TestApp::TestApp()
{
    app.setSettingsStore(SettingsStore::onFile(dir.filePath(QStringLiteral("settings.ini")), TestKeyringService()));
    app.setUi(&ui);
    app.setSoundPlayer(&sound);
    app.setKeyboard(&keyboard);
    app.setClock(&clock);
    AppFolders::overrideDataFolder(dir.filePath(QStringLiteral("data")));
}

TestApp::~TestApp()
{
    // A trace callback usually captures the test's locals, which are gone by now.
    app.setTrace(nullptr);
    app.ExitInstance();
    AppFolders::overrideDataFolder(QString());
}

QString TestApp::settingsFile() const { return dir.filePath(QStringLiteral("settings.ini")); }

CKibbitApp::Options TestApp::defaultOptions()
{
    CKibbitApp::Options o;
    o.listenAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    return o;
}

bool TestApp::start(CKibbitApp::Options options) { return app.InitInstance(options); }

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString TestKeyringService()
{
    static const QString name =
        QStringLiteral("Parlino-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    return name;
}
