#include "ads/widgets/BannerView.h"

#include "ads/AdRecord.h"
#include "ads/AdTexts.h"
#include "ads/widgets/LinkButton.h"
#include "banner/BuiltInBanner.h"
#include "base/files/BrandingFile.h"
#include "base/platform/Services.h"
#include "base/widgets/Pictures.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

// Ad records and the branding file both feed SetImage, so their pictures must have the same size.
static_assert(Ad::ImageBytes == Branding::BannerImageBytes);

bool IsWebAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

CBannerView::CBannerView(UrlOpener& urls, const CBrandingFile* branding, QWidget* parent)
    : QWidget(parent)
    , m_urls(urls)
    , m_button(new CLinkButton(ParlinoEmblem(ButtonSize), AdText::HomePage, this))
{
    setObjectName(QStringLiteral("banner"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_button->setObjectName(QStringLiteral("bannerHome"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setGeometry(0, 0, 0, 0);
    connect(m_button, &CLinkButton::statusTextShown, this, &CBannerView::showStatus);
    connect(m_button, &QAbstractButton::clicked, this, [this] { open(AdText::HomePage); });

    SetImage(BuiltInBannerImage());
    setAddress(AdText::DefaultClickThrough);
    if (branding) {
        // A picture cut short is not shown: the banner keeps the one it has.
        QByteArray picture;
        if (branding->ReadChunk(Branding::BannerImage, &picture) >= 0) SetImage(picture);
        QString address = m_address;
        if (branding->ReadChunkText(Branding::BannerUrl, address)) setAddress(address);
    }
}

CBannerView::~CBannerView() = default;

void CBannerView::ShowAd(const QByteArray& record)
{
    // A short record changes neither address nor picture.
    if (record.size() < Ad::RecordSize) return;
    setAddress(Ad::ClickThroughAddress(record));
    SetImage(Ad::RecordImage(record));
}

bool CBannerView::SetImage(const QByteArray& image)
{
    QImage picture = PaletteImage(image, ImageWidth, ImageHeight);
    if (picture.isNull()) return false;
    m_image = std::move(picture);
    m_bitmap = QPixmap::fromImage(m_image);
    update();
    m_button->update();
    return true;
}

QColor CBannerView::backgroundColour() const
{
    return m_image.isNull() ? palette().color(QPalette::Window) : QColor(m_image.pixel(0, 0));
}

void CBannerView::setAddress(const QString& address)
{
    m_address = address;
    // A new ad under the pointer: the status bar follows at once.
    if (!m_statusShown.isEmpty() && underMouse() && !m_button->underMouse()) showStatus(m_address);
    // An empty address leaves the cursor as it is over the banner.
    if (m_address.isEmpty()) {
        unsetCursor();
    } else {
        setCursor(Qt::PointingHandCursor);
    }
}

void CBannerView::open(const QString& address)
{
    if (IsWebAddress(address)) m_urls.open(address);
}

void CBannerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), backgroundColour());
    // In a pane 300 wide the left edge is (300 - 400) / 2 = -50, which cuts 50 pixels from each
    // side.
    p.drawPixmap(imageLeft(), 0, m_bitmap);
}

void CBannerView::resizeEvent(QResizeEvent*)
{
    // An inset of 23 less the size of 18 leaves 5 pixels to the right and below.
    m_button->setGeometry(width() - ButtonInset, height() - ButtonInset, ButtonSize, ButtonSize);
    m_button->update();
}

void CBannerView::showStatus(const QString& text)
{
    m_statusShown = text;
    Q_EMIT statusText(text);
}

void CBannerView::mouseMoveEvent(QMouseEvent* event)
{
    // A banner without an address takes back what this pane put in the status bar.
    if (!m_address.isEmpty()) {
        showStatus(m_address);
    } else if (!m_statusShown.isEmpty()) {
        showStatus(QString());
    }
    event->accept();
}

void CBannerView::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that was pressed, so dragging off the banner before
    // letting go opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open(m_address);
    QWidget::mouseReleaseEvent(event);
}
