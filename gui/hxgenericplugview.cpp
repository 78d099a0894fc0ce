/*
 * Ties the main window to the shared objects it registers with, and undoes that when it goes. The
 * constructor joins the application's listeners, retains the owner, takes the main-window pointer,
 * starts the key hook and then sets the look and size. Widgets are not built there, because a
 * virtual call from this constructor would not reach the derived class; the derived constructor
 * calls buildGuiOnce() instead. The file-dialog callbacks, buildGui(), viewShown() and
 * setViewActive() are empty defaults to override.
 */
#include "gui/hxgenericplugview.h"

#include "audio/driver/hxaudiosys.h"
#include "core/hxmain.h"
#include "core/hxsingleapplication.h"
#include "core/nodexml.h"
#include "gui/hxapplicationlook.h"
#include "gui/hxeditorpanels.h"

#include <QApplication>

namespace {
const QString ResourceFolder = QStringLiteral(":/images/tarnwick/");
} // namespace

HxGenericPlugView::HxGenericPlugView(HxObject *owner)
    : QMainWindow(nullptr)
    , HxApplication(owner)
    , m_owner(owner)
{
    if (HxSingleApplication *application = HxSingleApplication::instance())
        application->addListener(this);
    if (m_owner)
        m_owner->retain();
    setClassName("HxGenericPlugView");
    // mainWindow() yields a reference, so this writes the shared pointer itself.
    mainWindow() = this;
    HxApplicationLook::setToolkitDefaults({QColor(QStringLiteral("#f0f0f0")),
                                           QColor(QStringLiteral("#204080")),
                                           ResourceFolder + QStringLiteral("menuarrow.png")});
    startKeyHook();
    // Value containers build their editors as skin panels from here on.
    HxEditorPanels::install();
    HxApplicationLook::applyWindowPalette();
    HxApplicationLook::applyStyleSheet();
    setWindowTitle(QStringLiteral("App"));
    setDefaultNodeTag(QStringLiteral("HxGenericPlugNode"));
    setClassNameTags(true);
    setFixedSize(Width, Height);
}

HxGenericPlugView::~HxGenericPlugView()
{
    // Comes first, so that the application no longer reports activation changes to a window being
    // torn down.
    if (HxSingleApplication *application = HxSingleApplication::instance())
        application->removeListener(this);
    stopKeyHook();
    // The derived window and its audio process are gone by now: processing pending events
    // here could deliver them to those dead objects, so none are processed. The audio system
    // stays suspended while the main-window pointer is cleared.
    HxAudioSys *audio = HxAudioSys::instance();
    if (audio)
        audio->suspend();
    // Another window may have taken the role since; its pointer is then left alone.
    if (mainWindow() == this)
        mainWindow() = nullptr;
    if (audio)
        audio->resume();
    // Balances the retain() in the constructor and comes after the last step here that could need
    // the owner.
    if (m_owner)
        m_owner->release();
}

void HxGenericPlugView::initView()
{
    setViewActive(true);
}

void HxGenericPlugView::activateView(bool activate)
{
    // False does nothing; it does not pass activation to another window.
    if (activate)
        QApplication::setActiveWindow(this);
}

void HxGenericPlugView::buildGuiOnce()
{
    if (m_built)
        return;
    // Marked first, so a build that asks again does not start a second one.
    m_built = true;
    buildGui();
}

QString HxGenericPlugView::resourcePath(const QString &kind, const QString &name)
{
    const QString base = HxApplication::resourcePath(kind, name);
    if (!base.isEmpty())
        return base;
    if (kind == QLatin1String("Style"))
        return ResourceFolder + QStringLiteral("stylesheet.txt");
    if (kind == QLatin1String("Image"))
        return QStringLiteral(":/images");
    // The index counts from 0 and the file names from 1: index 0 gives skin1.xml.
    if (kind == QLatin1String("Skin"))
        return ResourceFolder + QStringLiteral("skin%1.xml").arg(skinIndex() + 1);
    return QString();
}

void HxGenericPlugView::setParentWidget(QWidget *parent)
{
    // QWidget::setParent() hides the widget, so a caller must show it again afterwards.
    setParent(parent);
}

void HxGenericPlugView::resizeView(int width, int height)
{
    // Moves the minimum and maximum size together, so the user still cannot resize the window.
    setFixedSize(width, height);
}

void HxGenericPlugView::moveView(int x, int y)
{
    move(x, y);
}

bool HxGenericPlugView::isViewActive()
{
    return isActiveWindow();
}

QWidget *HxGenericPlugView::viewWidget()
{
    return this;
}

void HxGenericPlugView::activationChanged()
{
    // Passes on the state of the whole application, which can differ from isViewActive(), the
    // state of this window.
    if (HxSingleApplication *application = HxSingleApplication::instance())
        setViewActive(application->isActive());
}

void HxGenericPlugView::fileSelected(const std::string &) {}

void HxGenericPlugView::filesSelected(const std::vector<std::string> &) {}

void HxGenericPlugView::fileDialogClosed(int) {}

void HxGenericPlugView::buildGui() {}

void HxGenericPlugView::viewShown() {}

void HxGenericPlugView::setViewActive(bool) {}

void HxGenericPlugView::showEvent(QShowEvent *)
{
    // Runs on each show event, so an override must bear repeated calls.
    viewShown();
}
