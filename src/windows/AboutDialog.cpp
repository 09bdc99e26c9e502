#include "windows/AboutDialog.h"

#include "base/files/BrandingFile.h"
#include "base/text/Strings.h"
#include "base/widgets/Pictures.h"
#include "windows/WindowServices.h"
#include "windows/WindowTexts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVersionNumber>

namespace {

// The place is marked %s, not %1, so the title is filled with replace(); arg() would find nothing
// to fill.
const QString kCaption = QStringLiteral("About %s");
const QString kVersionLine = QStringLiteral("%1 Version %2");
const QString kCredits = QStringLiteral("Written by the Parlino developers, with Qt.");
const QString kDefaultText = QStringLiteral("Parlino lets people who know each other's Parlino ID chat privately, "
                                            "straight from one computer to the other, with no chat server in between.");

QLabel* pictureLabel(const QImage& image, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(image));
    label->setFixedSize(image.size());
    return label;
}

}  // namespace

CAboutDialog::CAboutDialog(const BrandingValues* branding, QWidget* parent, const QString& reachability)
    : QDialog(parent)
{
    const QString product = WindowText::ProductName;
    setWindowTitle(QString(kCaption).replace(QStringLiteral("%s"), branding ? branding->productTitle() : product));

    const QByteArray brandImage = branding ? branding->aboutImage : QByteArray();
    m_picture = PaletteImage(brandImage, Branding::AboutImageWidth, Branding::AboutImageHeight);
    if (m_picture.isNull()) m_picture = ParlinoEmblem(Branding::AboutImageWidth);

    const QString brandText = branding ? branding->aboutText : QString();
    m_text = new QLabel(brandText.isEmpty() ? kDefaultText : brandText, this);
    // A distributor's text is shown as written, never as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(280);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);

    const QVersionNumber version = QVersionNumber::fromString(QStringLiteral(PARLINO_VERSION));
    auto* name = new QLabel(
        kVersionLine.arg(product, QStringLiteral("%1.%2").arg(version.majorVersion()).arg(version.minorVersion())),
        this);
    auto* credits = new QLabel(kCredits, this);
    m_reachability = new QLabel(reachability, this);
    m_reachability->setTextFormat(Qt::PlainText);
    m_reachability->setWordWrap(true);
    m_reachability->setVisible(!reachability.isEmpty());
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Vertical, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);

    auto* names = new QVBoxLayout;
    names->addWidget(name);
    names->addWidget(credits);
    names->addWidget(m_reachability);
    names->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(pictureLabel(ParlinoEmblem(32), this), 0, Qt::AlignTop);
    top->addLayout(names, 1);
    top->addWidget(buttons, 0, Qt::AlignTop);

    auto* body = new QHBoxLayout;
    body->addWidget(pictureLabel(m_picture, this), 0, Qt::AlignTop);
    body->addWidget(m_text, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(body);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Reads the label, so the built-in text is returned when the branding has none.
QString CAboutDialog::aboutText() const { return m_text->text(); }

QString CAboutDialog::reachabilityText() const { return m_reachability->text(); }
