#include "windows/TrayIcon.h"

#include "base/settings/CachedFlags.h"
#include "base/widgets/Commands.h"
#include "windows/MainFrame.h"
#include "windows/UnreadMark.h"
#include "windows/WindowServices.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

constexpr int kPictureSize = 64;

const QString kOpen = QStringLiteral("Open %1");
const QString kDoNotDisturb = QStringLiteral("Do Not Disturb");
const QString kExit = QStringLiteral("Exit");
const QString kDndToolTip = QStringLiteral("%1 - Do Not Disturb");
const QString kUnreadToolTip = QStringLiteral("%1 - %2 unread");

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

void TrayIcon::setUnreadCount(int lines)
{
    lines = std::max(0, lines);
    if (lines == m_unread) return;
    m_unread = lines;
    showState();
}

void TrayIcon::showState()
{
    m_dndAction->setChecked(m_dnd);
    setIcon(Picture(m_base, m_dnd, m_unread));
    QString tip = m_frame->services().branding.productTitle();
    if (m_unread > 0) tip = kUnreadToolTip.arg(tip).arg(m_unread);
    setToolTip(m_dnd ? kDndToolTip.arg(tip) : tip);
}

QIcon TrayIcon::Picture(const QIcon& base, bool doNotDisturb, int unread)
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
    if (unread > 0) {
        // The count in white on a blue disc in the upper right corner, big
        // enough to read at the tray's small sizes.
        const QString text =
            unread > MaxShownCount ? QString::number(MaxShownCount) + QLatin1Char('+') : QString::number(unread);
        QFont font = QApplication::font();
        font.setBold(true);
        font.setPixelSize(kPictureSize * (text.size() > 2 ? 0.26 : 0.34));
        const QRectF disc(kPictureSize * 0.40, 0, kPictureSize * 0.60, kPictureSize * 0.50);
        p.setPen(QPen(Qt::white, kPictureSize / 32.0));
        p.setBrush(QColor(30, 90, 200));
        p.drawRoundedRect(disc, disc.height() / 2, disc.height() / 2);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(disc, Qt::AlignCenter, text);
    }
    p.end();
    return QIcon(pm);
}
