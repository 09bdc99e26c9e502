#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class CBrandingFile;
class CLinkButton;
class UrlOpener;

// The banner pane across the top of the main window: one 400 x 40,
// 256-colour picture at the top, centred (cut equally on both sides when the
// pane is narrower), the rest of the pane in the colour of the picture's
// first pixel. Clicking it opens its click-through address when that is a
// web address; the corner button opens the maker's home page. It starts with
// the built-in banner, or the branding file's "bimg" and "burl", and changes
// only when an ad is delivered.
class CBannerView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ImageWidth = 400;
    static constexpr int ImageHeight = 40;
    static constexpr int ButtonSize = 18;
    static constexpr int ButtonInset = 23;

    // branding: the branding file while start-up creates the windows, or null.
    explicit CBannerView(UrlOpener& urls, const CBrandingFile* branding = nullptr, QWidget* parent = nullptr);
    ~CBannerView() override;

    // A 17088-byte ad record: its click-through address and its picture.
    void ShowAd(const QByteArray& record);
    // 768 bytes of palette (red, green, blue) and 400 x 40 pixels; false (and
    // nothing changed) when there are fewer bytes than that.
    bool SetImage(const QByteArray& image);

    QString clickThroughAddress() const { return m_address; }
    const QImage& image() const { return m_image; }
    // The colour of the picture's first pixel, which fills the rest of the pane.
    QColor backgroundColour() const;
    // Where the picture's left edge is drawn.
    int imageLeft() const { return (width() - ImageWidth) / 2; }
    CLinkButton* cornerButton() const { return m_button; }

Q_SIGNALS:
    // Text for the main window's status bar (the address under the mouse).
    void statusText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setAddress(const QString& address);
    void open(const QString& address);
    // Text for the status bar, remembered so that it can be taken back.
    void showStatus(const QString& text);

    UrlOpener& m_urls;
    QImage m_image;
    QPixmap m_bitmap;
    QString m_address;
    // What this pane last put in the status bar (empty: nothing).
    QString m_statusShown;
    CLinkButton* m_button;
};

// True for an http or https address, the only ones the banner opens.
bool IsWebAddress(const QString& address);
