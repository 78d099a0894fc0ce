#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The user's settings file (INI, user scope). Each write rewrites the whole file, so during
// the program's stop every part that keeps settings shares one object and the file is
// written once, when the stop ends. A write that fails is logged (standard error), and shown
// in a warning box while the event loop runs, outside the stop: a box after the loop has
// ended would hold the stop until somebody answers, and when the system stops the program
// nobody does. A failure is logged once, and a person told once, until a write works again.
class HxSettingsFile
{
public:
    // GUI thread. The settings to read and change: during a stop the stop's object,
    // otherwise one of the caller's own.
    static std::shared_ptr<QSettings> open();
    // GUI thread. Writes what the object holds now; the stop's object is left for the stop
    // to write. False when the file could not be written (the path is a folder, the folder
    // is read-only). A file that was not in order when read counts as saved once this write
    // has replaced it.
    static bool write(QSettings &settings);
    // GUI thread. The format files are opened in: IniFormat, or one registered by a test.
    static void setFormat(QSettings::Format format);
    // GUI thread. Whether a write would work, found without changing the file: its folder is
    // there or can be made, the file opens for writing, and a new file beside it takes a
    // byte (a write replaces the file through one; a full disk still makes an empty file).
    // Empty when it would; otherwise the plain text that tells a person their changes will be
    // lost, which is logged and counts as telling them: a write that fails later shows no box
    // until one has worked.
    static QString unsavedNotice();
    // The title of the boxes that tell a person the settings are not saved.
    static QString warningTitle();

    // The stop: while one lives, open() hands every caller the same object, and the file is
    // written once as it ends, never asking anybody: a failure is only logged. A stop inside
    // another joins the outer one.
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
    static bool syncAndCheck(QSettings &settings, bool mayShowBox);
};
