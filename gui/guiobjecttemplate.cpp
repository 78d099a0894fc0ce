/*
 * Turns one XML element into a plain record of options. The constructor stores the name and type
 * first, then the type picks the single branch that reads further attributes; members a branch
 * skips keep their defaults from the header. The label types share one helper, and the path
 * getters work later from the stored file names.
 */
#include "gui/guiobjecttemplate.h"

#include "gui/hxskinattributes.h"

namespace {
using A = HxSkinAttributes;
} // namespace

GuiObjectTemplate::GuiObjectTemplate(const QDomElement &element)
    : name(element.attribute(QStringLiteral("name")))
    , type(element.attribute(QStringLiteral("type")))
{
    // An absent attribute comes back as an empty string, so a missing file name is stored as empty
    // without any report.
    const auto text = [&element](const char *attribute) {
        return element.attribute(QLatin1String(attribute));
    };
    // The match is exact and case-sensitive, and there is no final else, so an unlisted type
    // passes through silently.
    if (type == QLatin1String("QGuiKnob") || type == QLatin1String("HxGuiPanKnob")) {
        fileName = text("fileName");
        useAlpha = A::isPositive(element, QStringLiteral("useAlpha"));
        numMaps = A::frameCount(element, QStringLiteral("numMaps"));
    } else if (type == QLatin1String("QGuiFader")) {
        // The two file slots change meaning with the type: here the handle is the second file,
        // while HxFaderMeter keeps its handle in the first and its meter in the second.
        fileName = text("faderBack");
        secondFileName = text("faderHandle");
    } else if (type == QLatin1String("QGuiMovie")) {
        fileName = text("fileName");
        numMaps = A::frameCount(element, QStringLiteral("numMaps"));
        horizontal = A::isPositive(element, QStringLiteral("horizontal"), QStringLiteral("1"));
        mouseOpposite
            = A::isPositive(element, QStringLiteral("mouseOpposite"), QStringLiteral("1"));
    } else if (type == QLatin1String("QGuiLabel")) {
        readLabel(element);
        // Read for QGuiLabel alone; a QBackgroundLabel keeps the header default of true.
        textEditEnabled = A::isNotFalse(element, QStringLiteral("textEditEnabled"));
    } else if (type == QLatin1String("QBackgroundLabel")) {
        readLabel(element);
    } else if (type == QLatin1String("QDragButton")) {
        fileName = text("fileName");
    } else if (type == QLatin1String("QGuiOnOffButton")) {
        fileName = text("fileName");
        pushStyle = A::isTrue(element, QStringLiteral("pushStyle"));
        mouseDisabled = A::isTrue(element, QStringLiteral("mouseDisabled"));
    } else if (type == QLatin1String("QGuiDisabledOffOnButton")) {
        fileName = text("fileName");
        mouseDisabled = A::isTrue(element, QStringLiteral("mouseDisabled"));
    } else if (type == QLatin1String("QFlipButton")) {
        fileName = text("fileName");
        informStyle = A::isTrue(element, QStringLiteral("informStyle"));
        mouseDisabled = A::isTrue(element, QStringLiteral("mouseDisabled"));
    } else if (type == QLatin1String("HxFaderMeter")) {
        fileName = text("faderHandle");
        secondFileName = text("activeMeter");
        width2 = A::integer(element, QStringLiteral("width2"));
        height2 = A::integer(element, QStringLiteral("height2"));
        handleXoffset = A::integer(element, QStringLiteral("handleXoffset"));
        handleYoffset = A::integer(element, QStringLiteral("handleYoffset"));
    }
}

// Sets fileName as well, so the label branches need no read of their own for it.
void GuiObjectTemplate::readLabel(const QDomElement &element)
{
    width = A::integer(element, QStringLiteral("width"), QStringLiteral("60"));
    height = A::integer(element, QStringLiteral("height"), QStringLiteral("20"));
    textColor = element.attribute(QStringLiteral("textColor"));
    shadowColor = element.attribute(QStringLiteral("shadowColor"));
    backgroundColor = element.attribute(QStringLiteral("backgroundColor"));
    align = element.attribute(QStringLiteral("align"));
    frame = A::isPositive(element, QStringLiteral("frame"));
    fileName = element.attribute(QStringLiteral("fileName"));
}

// Built from fileName on each call, so a name changed through setFileName shows up in the next
// result.
QString GuiObjectTemplate::imagePath() const
{
    return HxSkinAttributes::picture(fileName);
}

QString GuiObjectTemplate::secondImagePath() const
{
    return secondFileName.isEmpty() ? fileName : HxSkinAttributes::picture(secondFileName);
}
