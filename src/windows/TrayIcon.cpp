#include "windows/TrayIcon.h"

#include "base/settings/CachedFlags.h"
#include "base/widgets/Commands.h"
#include "windows/MainFrame.h"
#include "windows/UnreadMark.h"
#include "windows/WindowServices.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace {

constexpr int kPictureSize = 64;

const QString kOpen = QStringLiteral("Open %1");
const QString kDoNotDisturb = QStringLiteral("Do Not Disturb");
const QString kExit = QStringLiteral("Exit");
const QString kDndToolTip = QStringLiteral("%1 - Do Not Disturb");

}  // namespace

TrayIcon::TrayIcon(CMainFrame* frame)
    : QSystemTrayIcon(frame)
    , m_frame(frame)
    , m_menu(new QMenu)
    , m_base(QApplication::windowIcon())
{
    const QString title = frame->services().branding.productTitle();
    m_open = m_menu->addAction(kOpen.arg(title));
    m_dndAction = m_menu->addAction(kDoNotDisturb);
    m_dndAction->setCheckable(true);
    m_menu->addSeparator();
    m_exit = m_menu->addAction(kExit);
    setContextMenu(m_menu);

    connect(m_open, &QAction::triggered, this, [this] { RaiseWindow(m_frame); });
    // The same commands as the main window's, so both always agree.
    connect(m_dndAction, &QAction::triggered, this, [this] {
        m_frame->action(Cmd::DoNotDisturb)->trigger();
        showState();
    });
    connect(m_exit, &QAction::triggered, this, [this] { m_frame->action(Cmd::Exit)->trigger(); });
    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        if (reason == Trigger || reason == DoubleClick) RaiseWindow(m_frame);
    });
    m_dnd = !frame->services().flags.doNotDisturb.load();  // so that the first call paints
    setDoNotDisturb(!m_dnd);
}

TrayIcon::~TrayIcon() { delete m_menu; }

void TrayIcon::setDoNotDisturb(bool on)
{
    if (on == m_dnd) return;
    m_dnd = on;
    showState();
}

void TrayIcon::showState()
{
    m_dndAction->setChecked(m_dnd);
    setIcon(Picture(m_base, m_dnd));
    const QString title = m_frame->services().branding.productTitle();
    setToolTip(m_dnd ? kDndToolTip.arg(title) : title);
}

QIcon TrayIcon::Picture(const QIcon& base, bool doNotDisturb)
{
    QPixmap pm(kPictureSize, kPictureSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (!base.isNull()) base.paint(&p, pm.rect());
    if (doNotDisturb) {
        // A red "no entry" sign in the lower right corner.
        const QRectF badge(kPictureSize * 0.45, kPictureSize * 0.45, kPictureSize * 0.53, kPictureSize * 0.53);
        p.setPen(QPen(Qt::white, kPictureSize / 32.0));
        p.setBrush(QColor(210, 30, 30));
        p.drawEllipse(badge);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const double barHeight = badge.height() * 0.2;
        p.drawRect(QRectF(badge.left() + badge.width() * 0.2, badge.center().y() - barHeight / 2, badge.width() * 0.6,
                          barHeight));
    }
    p.end();
    return QIcon(pm);
}
