#include "filetransfer/widgets/FileRequestDlg.h"

#include "filetransfer/FileTexts.h"
#include "filetransfer/FileTransferUi.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Peer data: shown as it stands, never read as markup.
QLabel* plainLabel(const QString& text, const char* name = nullptr)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (name) label->setObjectName(QLatin1String(name));
    return label;
}

}  // namespace

CFileRequestDlg::CFileRequestDlg(FileOffer* offer, QWidget* parent)
    : QDialog(parent)
    , m_offer(offer)
{
    setWindowTitle(FileText::RequestCaption);
    if (m_offer) m_offer->dialog = this;

    auto* text = new QVBoxLayout;
    text->addWidget(plainLabel(m_offer ? m_offer->id : QString(), "id"));
    auto* intro = plainLabel(FileText::RequestIntro);
    intro->setWordWrap(true);
    text->addWidget(intro);
    auto* fields = new QGridLayout;
    fields->addWidget(plainLabel(FileText::FileNameLabel), 0, 0);
    fields->addWidget(plainLabel(m_offer ? m_offer->fileName : QString(), "fileName"), 0, 1);
    fields->addWidget(plainLabel(FileText::SizeLabel), 1, 0);
    // The plain number: no digit grouping.
    m_size = plainLabel(QString::number(m_offer ? m_offer->size : 0), "size");
    fields->addWidget(m_size, 1, 1);
    fields->setColumnStretch(1, 1);
    text->addLayout(fields);
    text->addWidget(plainLabel(FileText::RequestQuestion));

    m_yes = new QPushButton(FileText::Yes);
    m_yes->setObjectName(QStringLiteral("yes"));
    m_yes->setDefault(true);
    m_no = new QPushButton(FileText::No);
    m_no->setObjectName(QStringLiteral("no"));
    connect(m_yes, &QPushButton::clicked, this, [this] { done(m_offer ? 1 : 3); });
    connect(m_no, &QPushButton::clicked, this, &CFileRequestDlg::reject);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_yes);
    buttons->addWidget(m_no);
    buttons->addStretch();

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(text, 1);
    layout->addLayout(buttons);
}

CFileRequestDlg::~CFileRequestDlg()
{
    if (m_offer) m_offer->dialog = nullptr;
}

void CFileRequestDlg::requestDestroyed()
{
    m_offer = nullptr;
    done(3);
}

void CFileRequestDlg::reject() { done(m_offer ? 2 : 3); }

void CFileRequestDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Above other programs: somebody is waiting for an answer.
    raise();
    activateWindow();
}
