/*
 * Holds two sets of look values for the whole process and pushes a palette and a style sheet into
 * the QApplication. The sets live in function-local statics, seeded from HxConstants on first use;
 * getters hand out copies and setters replace a set as a whole. The start-up function stores the
 * global colours, applies the default sheet and then moves the working folder. The palette is a
 * separate step that start-up does not take.
 */
#include "gui/hxapplicationlook.h"

#include "core/hxconstants.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>

namespace {

HxApplicationLook::GlobalColours &globalColourSet()
{
    // Built on the first call, so the result does not depend on the order in which source files
    // initialise their statics.
    static HxApplicationLook::GlobalColours colours{QColor(HxConstants::LookGreys[0]),
                                                    QColor(HxConstants::LookGreys[1]),
                                                    QColor(HxConstants::LookGreys[2]), 1.0};
    return colours;
}

HxApplicationLook::ToolkitDefaults &toolkitDefaultSet()
{
    static HxApplicationLook::ToolkitDefaults defaults{
        QColor(HxConstants::DefaultLightColour), QColor(HxConstants::DefaultHighlightColour), {}};
    return defaults;
}

} // namespace

bool HxApplicationLook::applyStyleSheet(const QString &resource)
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!application)
        return false;
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    // The sheet ends at a NUL byte, as a text read into a C string would.
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    // Replaces the application's current sheet; sheets applied one after the other do not add up.
    application->setStyleSheet(QString::fromUtf8(bytes));
    return true;
}

void HxApplicationLook::applyWindowPalette()
{
    const auto grey = [](int level) {
        return QBrush(QColor(level, level, level));
    };
    // A copy: widgets see none of the changes until setPalette() hands it back.
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::All, QPalette::Window, grey(90));
    palette.setBrush(QPalette::All, QPalette::WindowText, grey(240));
    palette.setBrush(QPalette::All, QPalette::ButtonText, grey(240));
    palette.setBrush(QPalette::All, QPalette::Button, grey(50));
    palette.setBrush(QPalette::All, QPalette::Base, grey(200));
    palette.setBrush(QPalette::All, QPalette::Text, grey(180));
    QApplication::setPalette(palette);
}

HxApplicationLook::GlobalColours HxApplicationLook::globalColours()
{
    return globalColourSet();
}

void HxApplicationLook::setGlobalColours(const GlobalColours &colours)
{
    globalColourSet() = colours;
}

HxApplicationLook::ToolkitDefaults HxApplicationLook::toolkitDefaults()
{
    return toolkitDefaultSet();
}

void HxApplicationLook::setToolkitDefaults(const ToolkitDefaults &defaults)
{
    toolkitDefaultSet() = defaults;
}

bool setUpApplicationLook(HxSingleApplication *application)
{
    Q_UNUSED(application);
    HxApplicationLook::setGlobalColours(
        {QColor(HxConstants::Greys[4]), QColor(HxConstants::Greys[5]), QColor(5, 6, 10), 0.8});
    // The result is not looked at, so a sheet that cannot be read does not stop start-up.
    HxApplicationLook::applyStyleSheet();
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    return true;
}
