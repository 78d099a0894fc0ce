/*
 * Turns a pan position into text by counting whole steps away from the centre, and leaves
 * everything else to the base knob.
 */
#include "gui/hxguipanknob.h"

HxGuiPanKnob::HxGuiPanKnob(QWidget *parent, QGuiValue *value, const QString &imageFile, int numMaps,
                           bool useAlpha, bool verticalStrip)
    : QGuiKnob(parent, value, imageFile, numMaps, useAlpha, verticalStrip)
{}

QString HxGuiPanKnob::valueText(double value) const
{
    const int range = pixelsPerRange();
    const int half = range / 2;
    QString text;
    if (value == 0.5) {
        text = QStringLiteral("C");
    } else if (value < 0.5) {
        // With a range of 100, 0.25 gives 50 - 25 = 25 and reads "L25", while 0.0 gives the full
        // half, 50, and reads plain "L".
        const int k = half - int(value * range);
        text = k == half ? QStringLiteral("L") : QStringLiteral("L%1").arg(k);
    } else {
        const int k = int(value * range) - half;
        text = k == half ? QStringLiteral("R") : QStringLiteral("R%1").arg(k);
    }
    return valueName().isEmpty() ? text : valueName() + QStringLiteral(": ") + text;
}
