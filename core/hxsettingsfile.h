#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The user's settings file (INI, user scope). Each write rewrites the whole file, so during
// the program's stop every part that keeps settings shares one object and the file is
// written once, when the stop ends. A write that fails is told to the person, once a run.
class HxSettingsFile
{
public:
    // GUI thread. The settings to read and change: during a stop the stop's object,
    // otherwise one of the caller's own.
    static std::shared_ptr<QSettings> open();
    // GUI thread. Writes what the object holds now; the stop's object is left for the stop
    // to write. False when the file could not be written (the path is a folder, the folder
    // is read-only): the first such failure of a run is shown in a warning box and logged.
    static bool write(QSettings &settings);
    // GUI thread. The format files are opened in: IniFormat, or one registered by a test.
    static void setFormat(QSettings::Format format);

    // The stop: while one lives, open() hands every caller the same object, and the file is
    // written once as it ends. A stop inside another joins the outer one.
    class Stop
    {
    public:
        Stop();
        ~Stop();
        Q_DISABLE_COPY_MOVE(Stop)

    private:
        bool m_outer = false;
    };

private:
    static bool syncAndCheck(QSettings &settings);
};
