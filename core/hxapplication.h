#pragma once

#include "core/hxobject.h"
#include "core/hxprogresshandler.h"
#include "core/qguivalue.h"

#include <QString>

#include <memory>

class HxBlowfish;
class HxGarbageCollector;

// The services the main window offers the program: resource paths by kind, progress
// reporting into a bound progress value, deferred deletion and a cipher. The main-window
// base derives from it, so the services live exactly as long as the window; instance()
// reaches them meanwhile. GUI thread.
class HxApplication : public HxProgressHandler, public HxObject
{
public:
    // The settings key of the cipher key (letters and digits). Without one there is no
    // cipher; the key is never logged or shown.
    static constexpr char CipherKeySetting[] = "net/cipherKey";

    explicit HxApplication(HxObject *owner);
    ~HxApplication() override;

    // Null while no application-services object exists.
    static HxApplication *instance();

    // Reports through handleProgressEvent() and returns the cancelled flag.
    bool reportProgress(double fraction, const QString &text) override;
    // Sets the progress value to done / total (clamped to 0..1) when it differs, keeps a
    // non-empty text, deletes the event and lets the GUI repaint once.
    bool handleProgressEvent(HxProgressEvent *event) override;

    virtual HxGarbageCollector *garbageCollector() const;
    // Null when no cipher key is set.
    virtual HxBlowfish *cipher() const;
    virtual double progressValue() const;
    virtual void setProgressText(const QString &text);
    // "Program Files" (exact case): the system's program folder with forward slashes,
    // "c:/program files" when the system has none. Any other kind: empty.
    virtual QString resourcePath(const QString &kind, const QString &name);

    QString progressText() const { return m_progressText; }
    // The value a progress display binds to.
    QGuiValue *progressValueObject() { return &m_progressValue; }
    int skinIndex() const { return m_skinIndex; }

private:
    QString m_progressText;
    QGuiValue m_progressValue{0, nullptr};
    std::unique_ptr<HxGarbageCollector> m_collector;
    std::unique_ptr<HxBlowfish> m_cipher;
    int m_skinIndex = 0;
};
