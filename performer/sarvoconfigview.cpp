#include "performer/sarvoconfigview.h"

#include "core/qguivalue.h"
#include "gui/qbackgroundlabel.h"
#include "performer/sarvoartaudioprocess.h"

namespace {

constexpr int FieldWidth = 164;
constexpr int FieldHeight = 25;

// A flat, shadowed label without picture; caption and value differ only in their colours.
QBackgroundLabel *makeLabel(QWidget *parent, const QColor &text, const QColor &background,
                            const QColor &frame)
{
    auto *label = new QBackgroundLabel(parent, QString());
    label->setTextColor(text);
    label->setTextColorEnabled(true);
    label->setShadowColor(QColor(0x10, 0x08, 0x08));
    label->setShadowEnabled(true);
    label->setBackgroundColor(background);
    label->setFrameColor(frame);
    label->setSolidBackground(true);
    label->setGradientBackground(false);
    label->setFixedSize(FieldWidth, FieldHeight);
    return label;
}

} // namespace

SarvoConfigView::SarvoConfigView(SarvoArtAudioProcess *process, QWidget *parent)
    : QWidget(parent)
{
    const struct
    {
        const char *caption;
        const char *value;
        int x;
        int y;
    } fields[] = {
        {QT_TR_NOOP("Audio Device"), "AudioDevice", 20, 20},
        {QT_TR_NOOP("Audio Output"), "AudioOutputs", 20, 75},
        {QT_TR_NOOP("Mic Input"), "MicInput", 20, 130},
        {QT_TR_NOOP("Instrument Input"), "InstrInput", 20, 185},
        {QT_TR_NOOP("Transmit Mode"), "ChannelMode", 20, 240},
        {QT_TR_NOOP("Audio Upstream"), "ArtistAudioUpstream", 194, 20},
        {QT_TR_NOOP("Video Upstream"), "ArtistVideoUpstream", 194, 75},
        {QT_TR_NOOP("Video Device"), "ArtistVideoDevice", 194, 130},
    };
    for (const auto &field : fields) {
        QGuiValue *value = process ? process->valueByName(QLatin1String(field.value)) : nullptr;
        addField(tr(field.caption), field.x, field.y, value);
    }
}

void SarvoConfigView::addField(const QString &caption, int x, int y, QGuiValue *value)
{
    QBackgroundLabel *label
        = makeLabel(this, QColor(0xb9, 0xbb, 0xc0), QColor(20, 20, 50, 200), QColor(0, 0, 0, 200));
    label->setText(caption);
    label->setClickable(false);
    label->move(x, y);
    label->show();

    QBackgroundLabel *field = makeLabel(this, QColor(0xc9, 0xcb, 0xd0), QColor(20, 50, 60, 200),
                                        QColor(10, 20, 30, 200));
    field->bindValue(value);
    if (value)
        field->setText(value->text());
    field->setClickable(true);
    field->setAlignment(Qt::AlignCenter);
    field->move(x, y + FieldHeight);
    field->show();
}
