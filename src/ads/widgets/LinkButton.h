#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QString>

// A small picture button that leads to a web page: the same picture pressed
// or not, a status text shown while the mouse is over it, and its own cursor
// (none: the cursor of what lies below).
class CLinkButton : public QAbstractButton
{
    Q_OBJECT
public:
    CLinkButton(const QImage& picture, const QString& statusText, QWidget* parent = nullptr);

    QString statusText() const { return m_statusText; }
    void setStatusText(const QString& text) { m_statusText = text; }
    QImage picture() const { return m_picture; }
    QSize sizeHint() const override;

Q_SIGNALS:
    // The status text, while the mouse moves over the button.
    void statusTextShown(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    QImage m_picture;
    QString m_statusText;
};
