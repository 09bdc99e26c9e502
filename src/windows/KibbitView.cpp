#include "windows/KibbitView.h"

#include "base/settings/SettingsStore.h"
#include "base/text/Strings.h"
#include "windows/SplitBar.h"
#include "windows/WindowKeys.h"
#include "windows/WindowTexts.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kMargin = 6;
constexpr int kBannerHeight = 40;
constexpr int kPanesTop = 52;  // margin, banner, margin

}  // namespace

CKibbitView::CKibbitView(SettingsStore* settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_split(0.3333f)
    , m_bar(new SplitBarTracker(this, SplitBarTracker::Axis::X))
{
    // When readBytes finds nothing stored, the one-third default set above stands.
    if (m_settings && m_settings->readBytes(Keys::SplitAmount)) m_split = m_settings->readFloat(Keys::SplitAmount);
}

CKibbitView::~CKibbitView()
{
    if (m_settings) m_settings->writeFloat(Keys::SplitAmount, m_split);
}

void CKibbitView::adopt(QWidget*& slot, QWidget* child)
{
    delete slot;
    slot = child;
    if (child) {
        child->setParent(this);
        // Qt hides a widget when its parent changes, so it has to be shown again.
        child->show();
    }
    layoutChildren();
}

void CKibbitView::setBanner(QWidget* banner) { adopt(m_banner, banner); }
void CKibbitView::setContactList(QWidget* list) { adopt(m_list, list); }
void CKibbitView::setGroupChatView(QWidget* chat) { adopt(m_chat, chat); }

float CKibbitView::splitForDrop(int x, int width)
{
    const int l = 0;
    const int r = width;
    if (x < l + kMargin) return 0.05f;
    if (x > r - kMargin) return 0.95f;
    // Undoes the width sum in layoutChildren: in a view 618 wide, a drop at x = 206 gives (206 -
    // 6) / 600 = 0.333.
    return static_cast<float>(x - (l + kMargin)) / static_cast<float>(r - l - 3 * kMargin);
}

void CKibbitView::layoutChildren()
{
    const int w = width();
    const int h = height();
    const int d = static_cast<int>(static_cast<float>(w - 3 * kMargin) * m_split);
    if (m_banner) m_banner->setGeometry(kMargin, kMargin, w - 2 * kMargin, kBannerHeight);
    // QRect includes both corner points, hence the - 1. With w = 618 and a split of 0.3333, d is
    // 199: the list covers x 6 to 201, the bar 203 to 207, and the chat 208 to 611.
    const QRect list(QPoint(kMargin, kPanesTop), QPoint(d + 3 - 1, h - kMargin - 1));
    const QRect chat(QPoint(d + 9, kPanesTop), QPoint(w - kMargin - 1, h - kMargin - 1));
    if (m_list) m_list->setGeometry(list);
    if (m_chat) m_chat->setGeometry(chat);
    // The bar: strictly between the two panes, below the banner.
    m_bar->setBarRect(QRect(QPoint(d + 4, kPanesTop + 1), QPoint(d + 8, h)));
    m_bar->setBandSpan(kPanesTop, h);
}

void CKibbitView::resizeEvent(QResizeEvent*) { layoutChildren(); }

void CKibbitView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window).darker(112));
}

void CKibbitView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bar->isDragging()) Q_EMIT statusMessage(WindowText::Ready);
    if (!m_bar->mouseMove(event)) QWidget::mouseMoveEvent(event);
}

void CKibbitView::mousePressEvent(QMouseEvent* event)
{
    if (!m_bar->mousePress(event)) QWidget::mousePressEvent(event);
}

void CKibbitView::mouseReleaseEvent(QMouseEvent* event)
{
    int x = 0;
    // x counts only when the tracker takes the release; otherwise the split stays as it was.
    if (!m_bar->mouseRelease(event, &x)) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_split = splitForDrop(x, width());
    layoutChildren();
    update();
}
