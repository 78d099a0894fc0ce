/*
 * Turns the attribute texts of a skin's XML elements into typed values without reporting errors:
 * an unreadable number becomes 0 and an unknown alignment word centres. The methods keep no state.
 * Frame counts and the above-zero switch both go through integer(), so they share its treatment of
 * missing and unreadable text.
 */
#include "gui/hxskinattributes.h"

#include <QCoreApplication>

int HxSkinAttributes::integer(const QDomElement &element, const QString &name,
                              const QString &fallback)
{
    bool ok = false;
    // The fallback stands in only for a missing attribute; one that is present but empty, or reads
    // "12px", fails toInt and yields 0.
    const int value = element.attribute(name, fallback).toInt(&ok, 10);
    return ok ? value : 0;
}

bool HxSkinAttributes::isTrue(const QDomElement &element, const QString &name)
{
    return element.attribute(name) == QLatin1String("true");
}

bool HxSkinAttributes::isNotFalse(const QDomElement &element, const QString &name)
{
    return element.attribute(name) != QLatin1String("false");
}

bool HxSkinAttributes::isPositive(const QDomElement &element, const QString &name,
                                  const QString &fallback)
{
    return integer(element, name, fallback) > 0;
}

int HxSkinAttributes::frameCount(const QDomElement &element, const QString &name)
{
    return qMax(1, integer(element, name, QStringLiteral("1")));
}

QColor HxSkinAttributes::colour(const QString &text)
{
    // A text QColor cannot parse gives an invalid colour, which a caller can tell by isValid().
    return QColor(text);
}

Qt::Alignment HxSkinAttributes::alignment(const QString &word)
{
    if (word == QLatin1String("left"))
        return Qt::AlignLeft;
    if (word == QLatin1String("right"))
        return Qt::AlignRight;
    return Qt::AlignCenter;
}

QString HxSkinAttributes::picture(const QString &name)
{
    return name.isEmpty() ? name : QLatin1String(PictureFolder) + name;
}

QString HxSkinAttributes::toolTip(const QDomElement &item)
{
    const QString text = item.attribute(QStringLiteral("toolTip"));
    if (text.isEmpty())
        return text;
    // Looked up as UTF-8, not in the local 8-bit encoding, which cannot hold every character a
    // skin may use (under the C locale, none beyond ASCII).
    return QCoreApplication::translate("HxGuiPanel", text.toUtf8().constData());
}
