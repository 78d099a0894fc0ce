#pragma once

#include <QColor>
#include <QDomElement>
#include <QString>

// How a skin description's attributes read: integers, the three kinds of switch, colours,
// alignment words, frame counts, pictures and tool tips. Names and words compare exactly.
// GUI thread.
class HxSkinAttributes
{
public:
    static constexpr char PictureFolder[] = ":/images/tarnwick/";

    HxSkinAttributes() = delete;

    // The attribute as a decimal integer: fallback's text when it is missing, 0 when the text
    // is not a number.
    static int integer(const QDomElement &element, const QString &name,
                       const QString &fallback = QStringLiteral("0"));
    // On only for exactly "true".
    static bool isTrue(const QDomElement &element, const QString &name);
    // On unless exactly "false"; a missing attribute is on.
    static bool isNotFalse(const QDomElement &element, const QString &name);
    // On when the attribute reads as an integer above 0 (fallback's text when missing).
    static bool isPositive(const QDomElement &element, const QString &name,
                           const QString &fallback = QStringLiteral("0"));
    // A number of frames in a strip, "1" when missing. Controls divide picture sizes by it, so
    // a skin's 0, negative or non-numeric count reads as 1.
    static int frameCount(const QDomElement &element, const QString &name);
    // The text through QColor's name parser ("#rrggbb" or a colour name).
    static QColor colour(const QString &text);
    // "left" and "right" align alone horizontally; "center" and any other word centre both
    // ways.
    static Qt::Alignment alignment(const QString &word);
    // The picture folder in front of a name; an empty name stays empty.
    static QString picture(const QString &name);
    // The item's "toolTip" through the panel's translation context; every character kept.
    static QString toolTip(const QDomElement &item);
};
