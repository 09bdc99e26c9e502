#include "windows/ToolIcons.h"

#include "base/widgets/Commands.h"
#include "base/widgets/DeferredIcon.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>

#include <functional>

namespace {

// A 16 x 16 glyph for commands no theme or style covers: a figure with a sign.
QIcon drawnPersonIcon(QChar sign, const QColor& colour)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 110, 170));
    p.drawEllipse(QRectF(3, 1, 6, 6));
    p.drawRoundedRect(QRectF(1, 8, 10, 7), 3, 3);
    p.setPen(QPen(colour, 2));
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(8, 5, 8, 11), Qt::AlignCenter, QString(sign));
    return QIcon(pm);
}

QIcon drawnBubbleIcon(const QColor& colour)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(140));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 9), 3, 3);
    const QPointF tail[] = {{4, 10}, {4, 14.5}, {8, 10}};
    p.drawPolygon(tail, 3);
    return QIcon(pm);
}

// How to make the icon of a command; empty for a command without one.
std::function<QIcon()> iconMaker(int commandId, const QStyle* given)
{
    // The style is asked when the icon is made; the window's may be gone by then.
    const QPointer<const QStyle> guarded(given);
    auto style = [guarded] { return guarded ? guarded.data() : QApplication::style(); };
    auto themed = [](const char* name, std::function<QIcon()> fallback) -> std::function<QIcon()> {
        return [name, fallback] { return QIcon::fromTheme(QString::fromLatin1(name), fallback()); };
    };
    switch (commandId) {
    case Cmd::NewList:
        return themed("document-new", [=] { return style()->standardIcon(QStyle::SP_FileIcon); });
    case Cmd::OpenList:
        return themed("document-open", [=] { return style()->standardIcon(QStyle::SP_DialogOpenButton); });
    case Cmd::SaveList:
        return themed("document-save", [=] { return style()->standardIcon(QStyle::SP_DialogSaveButton); });
    case Cmd::IconView:
        return themed("view-list-icons", [=] { return style()->standardIcon(QStyle::SP_FileDialogListView); });
    case Cmd::DetailsView:
        return themed("view-list-details", [=] { return style()->standardIcon(QStyle::SP_FileDialogDetailedView); });
    case Cmd::AddPerson:
        return themed("list-add-user", [=] { return drawnPersonIcon(QLatin1Char('+'), QColor(20, 140, 40)); });
    case Cmd::DeletePerson:
        return themed("list-remove-user", [=] { return drawnPersonIcon(QChar(0x2212), QColor(190, 30, 30)); });
    case Cmd::EditPerson:
        return themed("user-properties", [=] { return drawnPersonIcon(QLatin1Char('e'), QColor(90, 90, 90)); });
    case Cmd::SendAlert:
        return themed("dialog-warning", [=] { return style()->standardIcon(QStyle::SP_MessageBoxWarning); });
    case Cmd::Chat:
        return themed("user-available", [=] { return drawnBubbleIcon(QColor(90, 190, 90)); });
    case Cmd::StopChatting:
        return themed("process-stop", [=] { return style()->standardIcon(QStyle::SP_BrowserStop); });
    case Cmd::MoveToPrivateChat:
        return themed("go-next", [=] { return style()->standardIcon(QStyle::SP_ArrowForward); });
    case Cmd::Copy:
        return themed("edit-copy", [=] { return drawnBubbleIcon(QColor(200, 200, 200)); });
    case Cmd::Paste:
        return themed("edit-paste", [=] { return drawnBubbleIcon(QColor(230, 210, 150)); });
    case Cmd::About:
        return themed("help-about", [=] { return style()->standardIcon(QStyle::SP_MessageBoxInformation); });
    case Cmd::OnlineHelp:
        return themed("help-contents", [=] { return style()->standardIcon(QStyle::SP_DialogHelpButton); });
    default:
        return {};
    }
}

}  // namespace

QIcon CommandIcon(int commandId, const QStyle* style)
{
    std::function<QIcon()> make = iconMaker(commandId, style);
    if (!make) return {};
    return DeferredIcon(std::move(make));
}
