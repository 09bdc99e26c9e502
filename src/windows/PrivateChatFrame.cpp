#include "windows/PrivateChatFrame.h"

#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/CommandTexts.h"
#include "base/widgets/Commands.h"
#include "chat/ChatProtocol.h"
#include "chat/ChatSocket.h"
#include "chat/widgets/SoundCommand.h"
#include "contacts/Chatter.h"
#include "contacts/ContactsUi.h"
#include "contacts/FileSending.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/UserListTexts.h"
#include "history/ConversationReader.h"
#include "windows/ChatPanes.h"
#include "windows/SecurityKeyBoxes.h"
#include "windows/UnreadMark.h"
#include "windows/WindowServices.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr QSize kDefaultFrameSize(520, 380);

// The Chat menu button's picture: a speech balloon over a small arrow, so it
// reads as "chat things, in a menu" at 12 pixels.
QIcon chatMenuIcon(const QPalette& palette)
{
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette.color(QPalette::ButtonText);
    p.setPen(QPen(ink, 1));
    p.setBrush(QColor(90, 190, 90));
    // The 0.5 origin centres the one-pixel outline on the first pixel row and column, so those
    // edges stay sharp under antialiasing.
    p.drawRoundedRect(QRectF(0.5, 0.5, 11, 6.5), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    const QPointF arrow[] = {{3, 8.5}, {9, 8.5}, {6, 11.5}};
    p.drawPolygon(arrow, 3);
    return QIcon(pm);
}

// The frame's client area: the workspace colour around the view.
class FrameClient : public QWidget
{
public:
    explicit FrameClient(QWidget* parent)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), WorkspaceColour(palette()));
    }
};

}  // namespace

// ---------------------------------------------------------------- the view

CPrivateKibbitView::CPrivateKibbitView(const WindowServices& services, QWidget* parent)
    : CChatView(services, parent)
    , m_button(new QToolButton(this))
    , m_menu(new QMenu(this))
{
    m_button->setObjectName(QStringLiteral("chatMenuButton"));
    m_button->setIcon(chatMenuIcon(palette()));
    m_button->setIconSize(QSize(12, 12));
    m_button->setToolTip(tr("Chat"));
    // A click must not take the focus from the pane the user is typing in.
    m_button->setFocusPolicy(Qt::NoFocus);
    connect(m_button, &QToolButton::clicked, this, &CPrivateKibbitView::showChatMenu);

    QMenu* sounds = m_menu->addMenu(CommandText::SendSoundMenu);
    addCommand(sounds, Cmd::SoundDefault, CommandText::Label(Cmd::SoundDefault));
    sounds->addSeparator();
    addCommand(sounds, Cmd::SoundNote, CommandText::Label(Cmd::SoundNote));
    addCommand(sounds, Cmd::SoundHey, CommandText::Label(Cmd::SoundHey));
    addCommand(sounds, Cmd::SoundStop, CommandText::Label(Cmd::SoundStop));
    addCommand(sounds, Cmd::SoundWhat, CommandText::Label(Cmd::SoundWhat));
    addCommand(m_menu, Cmd::SetChatColor, CommandText::Label(Cmd::SetChatColor));
    addCommand(m_menu, Cmd::SendFile, CommandText::Label(Cmd::SendFile));
    addCommand(m_menu, Cmd::VerifyKey, CommandText::Label(Cmd::VerifyKey));
    m_menu->addSeparator();
    addCommand(m_menu, Cmd::StopChatting, CommandText::Label(Cmd::StopChatting));
}

// Ties an id to an action: the closure copies the id for runCommand, and command() finds the
// action under it, so an id must not be added twice.
void CPrivateKibbitView::addCommand(QMenu* menu, int id, const QString& text)
{
    QAction* a = menu->addAction(text);
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
    m_commands.insert(id, a);
}

void CPrivateKibbitView::layoutPanes(int d)
{
    // The base class runs first, so the geometry set below has the last word on the entry pane.
    CChatView::layoutPanes(d);
    // The button sits left of the entry pane, just below the bar.
    m_button->setGeometry(0, d + 4, 14, 16);
    // With d = 200 in a view of 500 by 300, the entry pane lies at (17, 203) and is 483 by 97. The
    // max calls turn negative sizes in a tiny view into 0.
    entry()->setGeometry(17, d + 3, std::max(0, width() - 17), std::max(0, height() - d - 3));
}

void CPrivateKibbitView::disableInput()
{
    CChatView::disableInput();
    m_button->setEnabled(false);
}

void CPrivateKibbitView::logAttached(const QString& path) { showEarlierLines(LastConversationLines(path)); }

void CPrivateKibbitView::showChatMenu() { m_menu->popup(m_button->mapToGlobal(m_button->rect().bottomLeft())); }

// Empty when there is no connection or it has no peer.
ByteText CPrivateKibbitView::peerId() const
{
    CChatSocket* c = GetConnection();
    return c && c->GetPeer() ? c->GetPeer()->GetId() : ByteText();
}

void CPrivateKibbitView::runCommand(int id)
{
    switch (id) {
    case Cmd::SoundDefault:
    case Cmd::SoundNote:
    case Cmd::SoundHey:
    case Cmd::SoundStop:
    case Cmd::SoundWhat:
        // Only the peer hears it; nothing shows or plays here.
        if (CChatSocket* c = GetConnection()) c->SendSound(SoundForCommand(id));
        break;
    case Cmd::SetChatColor:
        setChatColour();
        break;
    case Cmd::SendFile:
        sendFile();
        break;
    case Cmd::VerifyKey:
        ShowVerifyKey(services(), GetConnection(), this);
        break;
    case Cmd::StopChatting:
        stopChatting();
        break;
    default:
        break;
    }
}

// Stores the colour in the peer's contact, so for a peer who is not in the list no chooser opens.
// The ID is held by value across the dialog, because a pointer to the contact could dangle by the
// time it closes.
void CPrivateKibbitView::setChatColour()
{
    CKibbitDoc* doc = &services().document;
    const ByteText id = peerId();
    if (id.isEmpty()) return;
    CChatter* contact = doc->FindByIdOrAddress(id);
    if (!contact) return;
    const std::optional<unsigned> chosen = services().contactsUi.chooseColour(this, contact->GetColor());
    if (!chosen) return;
    // The list may have changed while the chooser was open.
    contact = doc->FindByIdOrAddress(id);
    if (!contact) return;
    contact->SetColor(*chosen);
    doc->SetModifiedFlag();
}

void CPrivateKibbitView::sendFile()
{
    const FileSendingHooks* files = services().files;
    if (!files) {
        services().contactsUi.messageBox(this, CommandText::FilesUnavailable, Text::Parlino,
                                         Mb::Ok | Mb::IconInformation);
        return;
    }
    // Turns null if this view is deleted while the dialog runs. It has to be tested before
    // GetConnection, which would otherwise be called on a deleted object.
    QPointer<CPrivateKibbitView> self(this);
    const QString path = files->chooseFile(this);
    // The chat may have ended while the dialog was open.
    if (!self || path.isEmpty()) return;
    CChatSocket* c = GetConnection();
    if (!c || !c->GetPeer()) return;
    const CPeerInfo* peer = c->GetPeer();
    files->send(this, path, FileRecipient{peer->GetId(), peer->GetId(), peer->GetAddress()});
}

void CPrivateKibbitView::stopChatting()
{
    QPointer<CPrivateKibbitView> self(this);
    const int answer = services().contactsUi.messageBox(this, UserListText::AskStopChatting.arg(peerId()),
                                                        Text::Parlino, Mb::OkCancel | Mb::IconQuestion);
    // The peer may have ended the chat, and this window with it, meanwhile.
    if (self && answer == IDOK) CloseFrame();
}

// ---------------------------------------------------------------- the frame

CPrivateChatFrame::CPrivateChatFrame(const WindowServices& services, const QString& title)
{
    // Closing destroys the frame together with the client widget and the view, so pointers to them
    // are invalid once that has happened.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("privateChatFrame"));
    setWindowTitle(title);
    // The title shows how many lines came while the window was not looked at.
    new UnreadMark(this);
    auto* client = new FrameClient(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(Margin, Margin, Margin, Margin);
    m_view = new CPrivateKibbitView(services, client);
    layout->addWidget(m_view);
    setCentralWidget(client);
    m_view->setFrame(this);
    createEditMenu();
}

void CPrivateChatFrame::createEditMenu()
{
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    struct Command {
        int id;
        QString text;
        const char* slot;
        QList<QKeySequence> keys;
    };
    // Each row gives an id, a label, the slot to invoke by name and two shortcuts, the first being
    // the primary one.
    const Command commands[] = {
        {Cmd::Undo,
         CommandText::Label(Cmd::Undo),
         "undo",
         {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}},
        {Cmd::Cut,
         CommandText::Label(Cmd::Cut),
         "cut",
         {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}},
        {Cmd::Copy,
         CommandText::Label(Cmd::Copy),
         "copy",
         {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}},
        {Cmd::Paste,
         CommandText::Label(Cmd::Paste),
         "paste",
         {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}},
    };
    for (const Command& c : commands) {
        QAction* a = edit->addAction(c.text);
        a->setData(c.id);
        a->setShortcuts(c.keys);
        // The closure copies this pointer and not c, because commands is a local array that is
        // gone when the action fires. The string literal it points to lives on.
        const char* slot = c.slot;
        // Carried out by the pane that has the focus.
        connect(a, &QAction::triggered, this, [this, slot] {
            // The focus widget is that of the whole application, so the ancestor test keeps the
            // command out of other windows. The slot is found by name at run time; a focused
            // widget without such a slot is left unchanged.
            QWidget* focused = QApplication::focusWidget();
            if (focused && isAncestorOf(focused)) QMetaObject::invokeMethod(focused, slot);
        });
        m_editCommands.insert(c.id, a);
        if (c.id == Cmd::Undo) edit->addSeparator();
    }
}

QMargins WindowDecorations(const QWidget& window)
{
    // QRect's right() and bottom() name the last pixel inside, but that cancels out in the
    // differences. A frame at (100, 100) of 416 by 338 around a client area at (108, 130) of 400
    // by 300 gives left 8, top 30, right 515 - 507 = 8 and bottom 437 - 429 = 8.
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

CPrivateChatFrame* OpenPrivateChatFrame(const WindowServices& services, const QString& title, const QRect& frameRect,
                                        const QMargins& decorations)
{
    auto* frame = new CPrivateChatFrame(services, title);
    // Also true for a width or height of zero or less; the position is then ignored too.
    if (frameRect.isEmpty()) {
        frame->resize(kDefaultFrameSize);
    } else {
        // The native window first: some window systems know its decorations
        // from then on, others (X11) only once a window manager framed it.
        frame->winId();
        const QMargins own = WindowDecorations(*frame);
        // Four zero margins are taken as not known yet. With margins of 8, 30, 8 and 8, a frame
        // rectangle of 520 by 400 yields a client area of 504 by 362.
        const QMargins m = own.isNull() ? decorations : own;
        // A top-level window's position is that of its frame; its size is
        // that of its client area.
        frame->move(frameRect.topLeft());
        frame->resize(frameRect.size().shrunkBy(m));
    }
    frame->show();
    return frame;
}
