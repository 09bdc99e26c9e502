#include "filetransfer/widgets/FileRequestDlg.h"

#include "base/text/DataSize.h"
#include "base/widgets/PeerTextWidgets.h"
#include "base/widgets/PlainLabel.h"
#include "filetransfer/FileTexts.h"
#include "filetransfer/FileTransferUi.h"
#include "security/SecurityTexts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CFileRequestDlg::CFileRequestDlg(FileOffer* offer, QWidget* parent)
    : QDialog(parent)
    , m_offer(offer)
{
    setWindowTitle(FileText::RequestCaption);
    if (m_offer) m_offer->dialog = this;

    auto* text = new QVBoxLayout;
    // The sender's ID and file name as the sender put them: of any length,
    // they leave the dialog (and its buttons) on the screen.
    text->addWidget(new ElidedLabel(m_offer ? m_offer->id : QString(), "id"));
    auto* intro = PlainLabel(FileText::RequestIntro);
    intro->setWordWrap(true);
    text->addWidget(intro);
    auto* fields = new QGridLayout;
    fields->addWidget(PlainLabel(FileText::FileNameLabel), 0, 0);
    fields->addWidget(new ElidedLabel(m_offer ? m_offer->fileName : QString(), "fileName"), 0, 1);
    fields->addWidget(PlainLabel(FileText::SizeLabel), 1, 0);
    // As people read sizes, with the exact count: "28.6 MB (30,000,000 bytes)".
    m_size = PlainLabel(ReadableDataSize(m_offer ? m_offer->size : 0), "size");
    fields->addWidget(m_size, 1, 1);
    // Whether the offer came encrypted, in words (nothing with encryption off).
    if (m_offer && !m_offer->security.isEmpty()) {
        fields->addWidget(PlainLabel(SecurityText::StateLabel), 2, 0);
        fields->addWidget(new ElidedLabel(m_offer->security, "security"), 2, 1);
    }
    fields->setColumnStretch(1, 1);
    text->addLayout(fields);
    text->addWidget(PlainLabel(FileText::RequestQuestion));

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
    // Skipped after requestDestroyed(), when the offer must no longer be written to.
    if (m_offer) m_offer->dialog = nullptr;
}

void CFileRequestDlg::requestDestroyed()
{
    // Cleared before done(), so that neither reject() nor the destructor can reach the offer
    // afterwards.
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
