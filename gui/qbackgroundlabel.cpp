/*
 * Draws a bound value's text over a picture, over a framed fill when the picture is null, or over
 * the style's own background when no solid one is set. Painting is also what refreshes the text:
 * paintEvent pulls the value's current text into the label before fitting and drawing it. A left
 * press writes 1.0 to the value, and a press of any button emits labelClicked and repaints.
 */
#include "gui/qbackgroundlabel.h"

#include "core/qguivalue.h"
#include "gui/guipictures.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

QBackgroundLabel::QBackgroundLabel(QWidget *parent, const QString &imageFile)
    : QGuiLabel(parent, false)
{
    loadCachedPixmap(imageFile, m_background);
    // A null picture measures 0 by 0, and resizing to it would leave nothing to see.
    if (!m_background.isNull())
        resize(m_background.size());
    setTextInset(8);
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::PreferAntialias);
    setLabelFont(font);
    setOwnFont(true);
}

void QBackgroundLabel::takeValueText()
{
    const QGuiValue *value = labelValue();
    if (value && value->text() != text())
        setTextQuietly(value->text());
}

void QBackgroundLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(0.5);
    const int w = width();
    const int h = height();
    if (hasSolidBackground()) {
        // A picture label keeps its text at the left edge of the picture from now on.
        setTextInset(0);
        if (m_background.isNull()) {
            painter.fillRect(rect(), backgroundColor());
            painter.setPen(frameColor());
            // An outline drawn with a one-pixel pen reaches one pixel past its given size: at w =
            // 100 it spans x 1 to 98, a one-pixel margin on both sides. The two lines below
            // thicken its top and left edges.
            painter.drawRect(1, 1, w - 3, h - 3);
            painter.drawLine(2, 2, w - 4, 2);
            painter.drawLine(2, 2, 2, h - 4);
        } else {
            painter.drawPixmap(0, 0, m_background);
        }
        takeValueText();
        const QString shown = fittedText(&painter);
        if (hasShadow()) {
            painter.setPen(shadowColor());
            // Drawn before the text, in a rectangle one pixel right of and below the text's own,
            // so the text covers all but the shadow's edge.
            painter.drawText(QRect(textInset() + 1, 0, w, h), int(alignment()), shown);
        }
        painter.setPen(textColor());
        drawShownText(&painter, QRect(textInset(), -1, w, h), shown);
        return;
    }
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    takeValueText();
    const QString shown = fittedText(&painter);
    painter.setPen(textColor());
    drawShownText(&painter, QRect(textInset(), 0, w, h), shown);
}

void QBackgroundLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (QGuiValue *value = labelValue())
            value->setValue(1.0);
    }
    emit labelClicked(this);
    update();
}
