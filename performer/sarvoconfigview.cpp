/*
 * Lays out the configuration page as caption and value pairs at fixed positions and keeps one line
 * of text on how the chosen audio driver fared. The constructor looks each value up by name in the
 * process and builds its pair through addField. It then registers with the audio system and calls
 * driverChoiceChanged itself, so a failure from before the page existed shows too. That method
 * also passes waiting notices to the connection's log.
 */
#include "performer/sarvoconfigview.h"

#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxaudiosys.h"
#include "core/qguivalue.h"
#include "gui/qbackgroundlabel.h"
#include "net/connection/hxmediasocket.h"
#include "performer/sarvoartaudioprocess.h"

#include <QLabel>

namespace {

// The columns start at x 20 and 194, so a width of 164 leaves a gap of 10 pixels between them.
constexpr int FieldWidth = 164;
constexpr int FieldHeight = 25;
// The driver line spans the page below the fields.
constexpr int NoticeX = 20;
// The lowest pair starts at y 240 and takes two field heights, ending at 290; the line begins 20
// pixels below it.
constexpr int NoticeY = 310;
constexpr int NoticeWidth = 600;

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
    , m_process(process)
{
    // The captions are only marked for translation here and translated by tr() in the loop. The
    // second column holds lookup keys for the process, not text for the user.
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

    m_driverNotice = new QLabel(this);
    m_driverNotice->setObjectName(QStringLiteral("driverNotice"));
    // The driver's own words come from outside the program: never markup.
    m_driverNotice->setTextFormat(Qt::PlainText);
    m_driverNotice->setWordWrap(true);
    m_driverNotice->setMargin(6);
    m_driverNotice->setStyleSheet(QStringLiteral(
        "color: #f0d8a0; background-color: rgba(60, 20, 20, 200); border: 1px solid #000000;"));
    m_driverNotice->setFixedWidth(NoticeWidth);
    m_driverNotice->move(NoticeX, NoticeY);
    m_driverNotice->hide();
    // The label has to exist before this registration, because driverChoiceChanged uses it without
    // a check.
    if (HxAudioSys *system = HxAudioSys::instance())
        system->addChoiceListener(this);
    driverChoiceChanged();
}

SarvoConfigView::~SarvoConfigView()
{
    // Unregistering keeps the audio system from calling a page that is gone.
    if (HxAudioSys *system = HxAudioSys::instance())
        system->removeChoiceListener(this);
}

void SarvoConfigView::driverChoiceChanged()
{
    HxAudioSys *system = HxAudioSys::instance();
    // Having no audio system counts as having no failure: the line is emptied and hidden.
    if (!system || !system->isChoiceFailed()) {
        m_driverNotice->clear();
        m_driverNotice->hide();
    } else {
        const QString chosen = HxAudioSys::shownName(system->chosenDriver());
        const HxAbstractAudio *driver = system->driver();
        // Stays empty when there is no driver object or it has no driver loaded; the emptiness
        // picks the text below.
        const QString standIn = driver && driver->hasDriver()
                                    ? HxAudioSys::shownName(driver->driverName())
                                    : QString();
        // Both arguments go into one arg() call, so a "%2" inside a driver's name is not taken for
        // a placeholder.
        QString text = tr("\"%1\" could not start: %2").arg(chosen, system->choiceFailure());
        text += QLatin1Char('\n');
        if (standIn.isEmpty()) {
            text += tr("No audio device runs now. \"%1\" stays your choice: the next start "
                       "tries it again, or choose it above once it is ready.")
                        .arg(chosen);
        } else {
            text += tr("Your audio interface is not in use: the program runs on \"%1\" in its "
                       "place. \"%2\" stays your choice: the next start tries it again, or "
                       "choose it above once it is ready.")
                        .arg(standIn, chosen);
        }
        m_driverNotice->setText(text);
        // The width is fixed, so only the height follows the text; this has to come after setText.
        m_driverNotice->adjustSize();
        m_driverNotice->show();
    }
    // The log is on once the main window has its login view; until then the news waits
    // with the audio system, which hands each line out once.
    HxMediaSocket *socket = m_process ? m_process->mediaSocket() : nullptr;
    // The logger is tested before the lines are taken, since lines taken without a log would be
    // lost. This runs after either branch above, so notices also get through when the choice did
    // not fail.
    if (system && socket && socket->logger()) {
        const QStringList lines = system->takeUnloggedNotices();
        for (const QString &line : lines)
            socket->writeLog(line);
    }
}

void SarvoConfigView::addField(const QString &caption, int x, int y, QGuiValue *value)
{
    QBackgroundLabel *label
        = makeLabel(this, QColor(0xb9, 0xbb, 0xc0), QColor(20, 20, 50, 200), QColor(0, 0, 0, 200));
    label->setText(caption);
    label->setClickable(false);
    label->move(x, y);
    // A child added to a parent that is already visible stays hidden until shown, so this also
    // serves later calls.
    label->show();

    QBackgroundLabel *field = makeLabel(this, QColor(0xc9, 0xcb, 0xd0), QColor(20, 50, 60, 200),
                                        QColor(10, 20, 30, 200));
    field->bindValue(value);
    if (value)
        field->setText(value->text());
    field->setClickable(true);
    field->setAlignment(Qt::AlignCenter);
    // The value sits directly under its caption: for y = 20 it covers 45 to 70, and the next
    // caption starts at 75.
    field->move(x, y + FieldHeight);
    field->show();
}
