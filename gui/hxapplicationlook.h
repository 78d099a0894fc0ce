#pragma once

#include <QColor>
#include <QString>

class HxSingleApplication;

// The program's own look, the same on every desktop: the application palette, the compiled-in
// style sheet and the toolkit-wide defaults. GUI thread, before the event loop runs.
class HxApplicationLook
{
public:
    static constexpr char StyleSheetResource[] = ":/images/tarnwick/stylesheet.txt";

    // The toolkit's global colour set. The program stores it; no control reads it.
    struct GlobalColours
    {
        QColor first;
        QColor second;
        QColor third;
        double factor = 1.0;
    };
    // The toolkit's default colours and menu-arrow picture, which no control reads either.
    struct ToolkitDefaults
    {
        QColor light;
        QColor highlight;
        QString menuArrow;
    };

    HxApplicationLook() = delete;

    // Makes the style-sheet resource, up to its first NUL byte, the application style sheet.
    // False, with nothing applied, when the resource cannot be read or there is no
    // QApplication.
    static bool applyStyleSheet(const QString &resource = QLatin1String(StyleSheetResource));
    // Sets the window base's greys for every colour group, keeping the other roles.
    static void applyWindowPalette();

    static GlobalColours globalColours();
    static void setGlobalColours(const GlobalColours &colours);
    static ToolkitDefaults toolkitDefaults();
    static void setToolkitDefaults(const ToolkitDefaults &defaults);
};

// The start-up look: the global colour set, the style sheet, and the program's folder as the
// working folder, against which names given as written resolve. Always true.
bool setUpApplicationLook(HxSingleApplication *application);
