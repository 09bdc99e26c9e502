#pragma once

#include <QAbstractButton>

// The chat colour button of the dialogs: it shows a colour with a one-pixel black frame, the inside filled
// with the colour, and the focus rectangle on that inside while it has focus.
class ColorButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ColorButton(QWidget* parent = nullptr);

    unsigned colour() const { return m_colour; }  // 0x00BBGGRR
    void setColour(unsigned colour);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    unsigned m_colour = 0;
};
