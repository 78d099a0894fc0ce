/*
 * Turns a skin's XML into child controls on one panel. load() gets the bytes from disk or from the
 * cache, parse() collects the templates and finds the first object of the wanted name, and
 * handleItem() takes that object's items one by one. An item is offered to the handler first, then
 * to the template named by its type, and last to the control class of that name. Values are looked
 * up through the handler, so a panel without one builds its controls unbound. The controls belong
 * to the panel as child widgets, while the templates are plain pointers that clearTemplates() must
 * free.
 */
#include "gui/hxguipanel.h"

#include "core/iguipanelitemhandler.h"
#include "core/qguivalue.h"
#include "gui/guiobjecttemplate.h"
#include "gui/hxfadermeter.h"
#include "gui/hxguipanknob.h"
#include "gui/hxskinattributes.h"
#include "gui/qbackgroundlabel.h"
#include "gui/qdragbutton.h"
#include "gui/qflipbutton.h"
#include "gui/qguidisabledoffonbutton.h"
#include "gui/qguifader.h"
#include "gui/qguifadermeter.h"
#include "gui/qguiknob.h"
#include "gui/qguilabel.h"
#include "gui/qguimovie.h"
#include "gui/qguionoffbutton.h"
#include "gui/qguivumeter.h"

#include <QDomDocument>
#include <QFile>

namespace {
using A = HxSkinAttributes;

// A missing attribute reads as an empty string, so callers cannot tell it from one that is present
// but empty.
QString text(const QDomElement &element, const char *attribute)
{
    return element.attribute(QLatin1String(attribute));
}

int integer(const QDomElement &element, const char *attribute, const char *fallback = "0")
{
    return A::integer(element, QLatin1String(attribute), QLatin1String(fallback));
}

bool isTrue(const QDomElement &element, const char *attribute)
{
    return A::isTrue(element, QLatin1String(attribute));
}

void applyToolTip(QWidget *control, const QDomElement &item)
{
    const QString tip = A::toolTip(item);
    if (!tip.isEmpty())
        control->setToolTip(tip);
}

// The explicit show() matters when the panel is already visible: Qt leaves a child added to a
// visible parent hidden until it is shown.
void place(QWidget *control, const QPoint &pos)
{
    control->move(pos);
    control->show();
}

// Every element of that name below parent, at any depth, in document order.
QList<QDomElement> descendants(const QDomElement &parent, const QString &tag)
{
    QList<QDomElement> found;
    // A QDomNodeList is live and follows the document; the copy is a fixed list that callers can
    // walk with a range-for.
    const QDomNodeList nodes = parent.elementsByTagName(tag);
    found.reserve(nodes.size());
    for (int i = 0; i < nodes.size(); ++i)
        found.append(nodes.at(i).toElement());
    return found;
}

// The travel rectangle of a fader meter's handle: the given size, or empty (x2 < x1) for the
// handle picture's own rectangle.
QRect handleRect(int width, int height)
{
    // Both sizes must be positive. 20 by 30 gives right = 19 and bottom = 29, while 20 by 0 gives
    // the empty rectangle with right = -1, which makes HxFaderMeter fall back to its handle
    // picture.
    return width > 0 && height > 0 ? QRect(0, 0, width, height) : QRect(0, 0, 0, 0);
}

// Colours, frame and alignment common to template- and class-built labels.
void colourLabel(QGuiLabel *label, const QString &textColor, const QString &shadowColor)
{
    // An empty colour leaves the label as it was made. The shadow is switched on only together
    // with a colour for it.
    if (!textColor.isEmpty())
        label->setTextColor(A::colour(textColor));
    if (!shadowColor.isEmpty()) {
        label->setShadowColor(A::colour(shadowColor));
        label->setShadowEnabled(true);
    }
}

// This and frameLabel() set the same two background flags to opposite states, so for a label with
// both a colour and a frame the later call decides. Keep the order in which each branch calls
// them.
void paintSolid(QGuiLabel *label, const QString &colour)
{
    if (colour.isEmpty())
        return;
    label->setBackgroundColor(A::colour(colour));
    label->setSolidBackground(true);
    label->setGradientBackground(false);
}

void frameLabel(QGuiLabel *label, bool frame)
{
    // False leaves the background flags alone; it does not take a gradient away.
    if (!frame)
        return;
    label->setSolidBackground(false);
    label->setGradientBackground(true);
}

void alignLabel(QGuiLabel *label, const QString &word)
{
    if (!word.isEmpty())
        label->setAlignment(A::alignment(word));
}

// A background label that names a value takes the value's name as object name (the style
// sheet's selectors use it) and shows the value's text.
void bindBackgroundLabel(QBackgroundLabel *label, const QDomElement &item, QGuiValue *value)
{
    // The object name is set even when no value was found, so the style sheet still applies to an
    // unbound label.
    const QString name = text(item, "value");
    label->setObjectName(name);
    if (value) {
        label->bindValue(value);
        label->setText(value->text());
    }
}

// Placed and shown, then bound when the value was found; a skin may leave it to show its value
// only.
template<typename Button>
Button *placeButton(Button *button, const QPoint &pos, QGuiValue *value, bool mouseDisabled,
                    const QDomElement &item)
{
    // The button is handed back in its own type, so that a caller can go on setting it up in the
    // same statement.
    place(button, pos);
    if (value)
        button->bind(value);
    button->setEnabled(!mouseDisabled);
    applyToolTip(button, item);
    return button;
}

// Used by both builders, so pan knobs behave alike whether they come from a template or a class.
// It does not get the item, so a tip written in the skin is not read here.
void setUpPanKnob(HxGuiPanKnob *knob, const QPoint &pos)
{
    knob->setValueName(QStringLiteral("Pan"));
    knob->setPointerLine(false);
    knob->update();
    knob->move(pos);
    knob->setLinear(false);
    knob->setHorizontalDrag(false);
    knob->setPixelsPerRange(200);
    knob->setToolTipEnabled(true);
    knob->show();
}

// Kept for the whole run: only the first file read is cached.
struct FileCache
{
    QString fileName;
    QByteArray bytes;
};

FileCache &fileCache()
{
    // Returned by reference because load() fills the cache through it.
    static FileCache cache;
    return cache;
}
} // namespace

HxGuiPanel::HxGuiPanel(IGuiPanelItemHandler *handler, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , m_handler(handler)
{
    // The panel stays hidden until parse() has placed its controls and calls show().
    hide();
}

HxGuiPanel::~HxGuiPanel()
{
    // Only the templates need this; QWidget deletes the child controls itself.
    clearTemplates();
}

bool HxGuiPanel::load(const QString &fileName, const QString &objectName)
{
    FileCache &cache = fileCache();
    // A cached file is not read again, so changes on disk do not show during the run. Before
    // anything is cached an empty name matches too, and parse() then refuses the empty bytes.
    if (fileName == cache.fileName)
        return parse(cache.bytes, objectName);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (cache.fileName.isEmpty()) {
        cache.fileName = fileName;
        cache.bytes = bytes;
    }
    return parse(bytes, objectName);
}

bool HxGuiPanel::parse(const QByteArray &xml, const QString &objectName)
{
    // Each early return in this method comes before the templates are touched, so a document that
    // is refused leaves the panel as it was.
    if (xml.isEmpty())
        return false;
    QDomDocument document(QStringLiteral("panel"));
    // Namespace processing is off, so element names are matched as they are written, prefix
    // included.
    if (!document.setContent(xml, false))
        return false;
    const QDomElement root = document.documentElement();
    if (root.isNull())
        return false;
    // Only a direct child of the root counts, unlike the searches below, which go to any depth.
    const QDomElement skin = root.firstChildElement(QStringLiteral("HxGuiPanel"));
    if (skin.isNull())
        return false;

    clearTemplates();
    // All templates are read before any item is built, so an item may use a template that stands
    // later in the file. The list owns the new objects.
    for (const QDomElement &element : descendants(skin, QStringLiteral("guiObject")))
        m_templates.append(new GuiObjectTemplate(element));

    bool found = false;
    for (const QDomElement &object : descendants(skin, QStringLiteral("object"))) {
        if (object.attribute(QStringLiteral("name")) != objectName)
            continue;
        // Set as soon as the name matches, so an object without items still counts as found.
        found = true;
        for (const QDomElement &item : descendants(object, QStringLiteral("item")))
            handleItem(item);
        // The first object of that name wins; later ones with the same name are not built.
        break;
    }

    // Leaves 4 pixels to spare: controls spanning 100 by 50 give 104 by 54, and a panel with no
    // children becomes 4 by 4. childrenRect() leaves out hidden children, so a control not shown
    // by now does not add to the size.
    setFixedSize(childrenRect().size() + QSize(4, 4));
    show();
    return found;
}

void HxGuiPanel::clearTemplates()
{
    qDeleteAll(m_templates);
    // qDeleteAll() frees the objects but keeps the pointers in the list; without clear() the next
    // call would delete them a second time.
    m_templates.clear();
}

// Null when there is no handler. The name is passed on as found, so an item without the attribute
// asks the handler for the empty name.
QGuiValue *HxGuiPanel::value(const QDomElement &item, const QString &attribute) const
{
    return m_handler ? m_handler->valueByName(item.attribute(attribute)) : nullptr;
}

void HxGuiPanel::handleItem(const QDomElement &item)
{
    // The handler is asked before the condition is read, so an item it takes over is not subject
    // to the visibility test below.
    if (m_handler && m_handler->handleItem(item))
        return;
    const QPoint pos(integer(item, "x"), integer(item, "y"));
    const QString condition = item.attribute(QStringLiteral("condition"), QStringLiteral("any"));
    // A missing condition reads as "any" and lets the item through. Any other word needs a handler
    // that agrees, so without a handler such items are left out.
    if (condition != QLatin1String("any") && (!m_handler || !m_handler->isItemVisible(condition)))
        return;

    const QString type = text(item, "type");
    // Templates are searched first, so one named like a control class, say QGuiKnob, hides that
    // class for the whole skin. Of two templates with the same name the first is used.
    for (const GuiObjectTemplate *t : qAsConst(m_templates)) {
        if (t->name == type) {
            buildFromTemplate(*t, item, pos);
            return;
        }
    }
    buildFromClass(type, item, pos);
}

void HxGuiPanel::buildFromTemplate(const GuiObjectTemplate &t, const QDomElement &item,
                                   const QPoint &pos)
{
    QGuiValue *v = value(item, QStringLiteral("value"));
    // The template's type picks the control class here, while the item's type was only the
    // template's name. A type that matches no branch builds nothing.
    const QString &type = t.type;
    const QString P = t.imagePath();

    if (type == QLatin1String("QGuiKnob")) {
        auto *knob = new QGuiKnob(this, v, P, t.numMaps, t.useAlpha, true);
        knob->setPointerLine(false);
        knob->update();
        place(knob, pos);
        applyToolTip(knob, item);
    } else if (type == QLatin1String("QGuiFader")) {
        // The template carries two pictures for this control, the back and the handle, in the
        // order the class branch also passes them.
        auto *fader = new QGuiFader(this, P, t.secondImagePath(), false, 0, 0, -1, -1, 0, 0);
        if (v)
            fader->bind(v);
        place(fader, pos);
        applyToolTip(fader, item);
    } else if (type == QLatin1String("HxGuiPanKnob")) {
        setUpPanKnob(new HxGuiPanKnob(this, v, P, t.numMaps, false, false), pos);
    } else if (type == QLatin1String("QGuiMovie")) {
        auto *movie = new QGuiMovie(this, P, t.numMaps, t.horizontal, t.mouseOpposite);
        movie->bind(v);
        place(movie, pos);
        applyToolTip(movie, item);
        // Only the exact word "false" disables the mouse; a missing attribute sets it to enabled.
        movie->setMouseDisabled(text(item, "mouseEnabled") == QLatin1String("false"));
    } else if (type == QLatin1String("QGuiLabel")) {
        auto *label = new QGuiLabel(this, true);
        label->setText(text(item, "text"));
        label->setFitText(false);
        label->move(pos);
        label->setTextEditEnabled(t.textEditEnabled);
        // A skin's own size wins only when it is a real one.
        const auto size = [&item](const char *attribute, int fallback) {
            bool ok = false;
            const int given = text(item, attribute).toInt(&ok, 10);
            // Sizes up to 3 and text that is no number fall back: with a template width of 80, "3"
            // gives 80 and "4" gives 4.
            return ok && given > 3 ? given : fallback;
        };
        label->setFixedSize(size("width", t.width), size("height", t.height));
        label->show();
        colourLabel(label, t.textColor, t.shadowColor);
        paintSolid(label, t.backgroundColor);
        // After paintSolid(), so a label with both a colour and a frame ends up with the gradient.
        frameLabel(label, t.frame);
        alignLabel(label, t.align);
        if (!P.isEmpty())
            label->setImage(P);
        // Any other word, or none, leaves the label's own setting in place.
        const QString adjust = text(item, "adjustFontSize");
        if (adjust == QLatin1String("true"))
            label->setShrinkFont(true);
        else if (adjust == QLatin1String("false"))
            label->setShrinkFont(false);
        // Once a value is bound, its text replaces the text attribute set above.
        if (!text(item, "value").isEmpty() && m_handler && v) {
            label->bindValue(v);
            label->setText(v->text());
        }
        // Comes after the template's picture, so that the item's own picture is the last one set.
        const QString picture = text(item, "fileName");
        if (!picture.isEmpty())
            label->setImage(picture);
        applyToolTip(label, item);
    } else if (type == QLatin1String("QBackgroundLabel")) {
        auto *label = new QBackgroundLabel(this, P);
        if (!P.isEmpty()) {
            // With a picture the label starts out solid; the frame and colour steps below may
            // still change that.
            label->setSolidBackground(true);
            label->setGradientBackground(false);
        }
        label->setText(text(item, "text"));
        label->move(pos);
        label->setFixedSize(t.width, t.height);
        label->show();
        colourLabel(label, t.textColor, t.shadowColor);
        frameLabel(label, t.frame);
        // The reverse of the QGuiLabel order: here a template colour wins over the frame.
        paintSolid(label, t.backgroundColor);
        alignLabel(label, t.align);
        if (!text(item, "value").isEmpty() && m_handler)
            bindBackgroundLabel(label, item, v);
        applyToolTip(label, item);
    } else if (type == QLatin1String("QGuiOnOffButton")) {
        placeButton(new QGuiOnOffButton(this, P, t.pushStyle, true), pos, v, t.mouseDisabled, item);
    } else if (type == QLatin1String("QGuiDisabledOffOnButton")) {
        placeButton(new QGuiDisabledOffOnButton(this, P), pos, v, t.mouseDisabled, item);
    } else if (type == QLatin1String("QFlipButton")) {
        // The object name is set even when no value was found, as for background labels.
        placeButton(new QFlipButton(this, P, t.informStyle), pos, v, t.mouseDisabled, item)
            ->setObjectName(text(item, "value"));
    } else if (type == QLatin1String("QDragButton")) {
        auto *button = new QDragButton(this, P, v);
        place(button, pos);
        // Read from the item, whereas the other buttons in this method take the flag from the
        // template. The value goes in through the constructor, so there is no separate bind step.
        if (isTrue(item, "mouseDisabled"))
            button->setEnabled(false);
        applyToolTip(button, item);
    } else if (type == QLatin1String("HxFaderMeter")) {
        // The sizes and offsets come from the enclosing object; the template fills in zeros.
        QDomElement owner = item.parentNode().toElement();
        // Items are collected at any depth, so the object need not be the direct parent; the walk
        // goes up until it meets one.
        while (!owner.isNull() && owner.tagName() != QLatin1String("object"))
            owner = owner.parentNode().toElement();
        const auto fromObject = [&owner](const char *attribute, int fallback) {
            const int given = integer(owner, attribute);
            // Zero means not given, so an object cannot force a zero over a template's number: 0
            // with a template offset of 6 gives 6.
            return given != 0 ? given : fallback;
        };
        const int w2 = fromObject("width2", t.width2);
        const int h2 = fromObject("height2", t.height2);
        // Width and height fall back separately, so one may come from the object and the other
        // from the template before both are tested together.
        const QRect rect = handleRect(w2, h2);
        auto *meter
            = new HxFaderMeter(this, value(item, QStringLiteral("faderValue")),
                               value(item, QStringLiteral("meterValue")), P, t.secondImagePath(),
                               fromObject("handleXoffset", t.handleXoffset),
                               fromObject("handleYoffset", t.handleYoffset), rect.left(),
                               rect.top(), rect.right(), rect.bottom());
        meter->move(pos);
    }
}

// Builds a control with no template behind it: pictures, sizes, colours and flags all come from
// the item's own attributes. A type that matches no branch is skipped without a message.
void HxGuiPanel::buildFromClass(const QString &type, const QDomElement &item, const QPoint &pos)
{
    QGuiValue *v = value(item, QStringLiteral("value"));
    const auto picture = [&item](const char *attribute) {
        return A::picture(text(item, attribute));
    };

    if (type == QLatin1String("QGuiKnob")) {
        auto *knob = new QGuiKnob(this, v, picture("fileName"),
                                  A::frameCount(item, QStringLiteral("numMaps")),
                                  A::isPositive(item, QStringLiteral("useAlpha")), true);
        knob->setPointerLine(false);
        knob->update();
        place(knob, pos);
        applyToolTip(knob, item);
    } else if (type == QLatin1String("QGuiFader")) {
        auto *fader = new QGuiFader(this, picture("faderBack"), picture("faderHandle"), false, 0, 0,
                                    -1, -1, 0, 0);
        if (v)
            fader->bind(v);
        place(fader, pos);
        applyToolTip(fader, item);
    } else if (type == QLatin1String("HxGuiPanKnob")) {
        setUpPanKnob(new HxGuiPanKnob(this, v, picture("fileName"),
                                      A::frameCount(item, QStringLiteral("numMaps")), false, false),
                     pos);
    } else if (type == QLatin1String("QGuiVuMeter")) {
        auto *meter = new QGuiVuMeter(this, picture("back"), picture("vu"));
        // The meter is built and placed even without a value; it is then just not bound.
        if (v)
            meter->bind(v);
        place(meter, pos);
        applyToolTip(meter, item);
    } else if (type == QLatin1String("QGuiFaderMeter")) {
        // Without a value the fader meter makes and owns one of its own.
        const int count = integer(item, "numMeterValues", "1");
        // Without a handler the list is empty, while count still carries the number the skin asked
        // for.
        const QList<QGuiValue *> meters
            = m_handler ? m_handler->metersForControl(text(item, "value"), count)
                        : QList<QGuiValue *>();
        auto *faderMeter = new QGuiFaderMeter(
            this, picture("faderBack"), picture("faderHandle"), picture("meter"),
            A::frameCount(item, QStringLiteral("numMeterSegments")), v, meters, count,
            text(item, "orientation") == QLatin1String("horizontal"), integer(item, "margin"),
            integer(item, "vuXoffset"), integer(item, "vuYoffset"), isTrue(item, "useGuiMeter"));
        place(faderMeter, pos);
        applyToolTip(faderMeter, item);
    } else if (type == QLatin1String("QGuiOnOffButton")) {
        placeButton(new QGuiOnOffButton(this, picture("fileName"), isTrue(item, "pushStyle"), true),
                    pos, v, isTrue(item, "mouseDisabled"), item);
    } else if (type == QLatin1String("QGuiLabel")) {
        auto *label = new QGuiLabel(this, true);
        label->setText(text(item, "text"));
        label->move(pos);
        // 20 by 20 serves as the fallback size, where a template-built label takes the template's.
        label->setFixedSize(integer(item, "width", "20"), integer(item, "height", "20"));
        label->show();
        colourLabel(label, text(item, "textColor"), text(item, "shadowColor"));
        paintSolid(label, text(item, "backgroundColor"));
        // After paintSolid(), as in the template branch, so the frame's gradient wins over a
        // background colour.
        if (isTrue(item, "frame"))
            frameLabel(label, true);
        // Only the exact word "false" switches editing off; otherwise the state from the
        // constructor stays.
        if (text(item, "textEditEnabled") == QLatin1String("false"))
            label->setTextEditEnabled(false);
        if (!text(item, "value").isEmpty() && m_handler && v) {
            label->bindValue(v);
            v->setText(label->text());
        }
        applyToolTip(label, item);
    } else if (type == QLatin1String("QGuiMovie")) {
        auto *movie = new QGuiMovie(
            this, picture("fileName"), A::frameCount(item, QStringLiteral("numMaps")),
            A::isPositive(item, QStringLiteral("horizontal"), QStringLiteral("1")),
            A::isPositive(item, QStringLiteral("mouseOpposite"), QStringLiteral("1")));
        if (v)
            movie->bind(v);
        place(movie, pos);
        applyToolTip(movie, item);
        const QString mouseEnabled = text(item, "mouseEnabled");
        // Unlike the template branch, a missing attribute leaves the movie's own mouse setting
        // untouched.
        if (!mouseEnabled.isEmpty())
            movie->setMouseDisabled(mouseEnabled == QLatin1String("false"));
    } else if (type == QLatin1String("QBackgroundLabel")) {
        const QString file = text(item, "fileName");
        auto *label = new QBackgroundLabel(this, A::picture(file));
        if (!file.isEmpty()) {
            label->setSolidBackground(true);
            label->setGradientBackground(false);
        }
        label->setText(text(item, "text"));
        label->move(pos);
        const int width = integer(item, "width");
        const int height = integer(item, "height");
        // Both sizes are needed; with only one given the label keeps the size it already has.
        if (width > 0 && height > 0)
            label->setFixedSize(width, height);
        label->show();
        colourLabel(label, text(item, "textColor"), text(item, "shadowColor"));
        frameLabel(label, A::isPositive(item, QStringLiteral("frame")));
        // After frameLabel(), so a background colour wins over the frame, as for template-built
        // background labels.
        paintSolid(label, text(item, "backgroundColor"));
        alignLabel(label, text(item, "align"));
        if (!text(item, "value").isEmpty() && m_handler)
            bindBackgroundLabel(label, item, v);
        applyToolTip(label, item);
    } else if (type == QLatin1String("HxFaderMeter")) {
        const QRect rect = handleRect(integer(item, "width2"), integer(item, "height2"));
        // The two picture names go in as written, without the picture() step the other branches
        // use, so a relative name depends on the working folder.
        auto *meter = new HxFaderMeter(
            this, value(item, QStringLiteral("faderValue")),
            value(item, QStringLiteral("meterValue")), text(item, "faderHandle"),
            text(item, "activeMeter"), integer(item, "handleXoffset"),
            integer(item, "handleYoffset"), rect.left(), rect.top(), rect.right(), rect.bottom());
        meter->move(pos);
    }
}
