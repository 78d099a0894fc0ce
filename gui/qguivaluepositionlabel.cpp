#include "gui/qguivaluepositionlabel.h"

#include "audio/transport/hxtransport.h"

QGuiValuePositionLabel::QGuiValuePositionLabel(QWidget *parent, bool barsFormat, HxObject *owner)
    : QGuiLabel(parent, true)
    , QGuiControl(nullptr)
    , HxObject(owner)
    , m_barsFormat(barsFormat)
{
    setClassName("QGuiValuePositionLabel");
    setText(barsFormat ? QStringLiteral("ABCDEFGHIJKLMN") : QStringLiteral("00:00:00:00"));
}

void QGuiValuePositionLabel::showValue(double value)
{
    if (hasFocus())
        return;
    // Without a transport there is no tempo to format bars with; the text stays.
    const HxTransport *transport = HxTransport::instance();
    if (!transport)
        return;
    // setText repaints only when the text changes: most position steps leave it as it is.
    setText(transport->formatTime(value, m_barsFormat, false, false));
}
