#pragma once

#include "core/hxapplication.h"
#include "core/hxfiledialogclient.h"
#include "core/ihxapplicationlistener.h"
#include "gui/hxkeyview.h"
#include "gui/hxpluginuserinterface.h"

#include <QMainWindow>

class HxObject;

// Base of the application's main window: at once the window, the application services
// (resource paths by kind among them), a key view, a file-dialog client, a view a plug-in host
// could embed and a listener of the application object. It sets up the window's look, fixes
// its size, and gives the derived window a build step that runs once. GUI thread only.
class HxGenericPlugView : public QMainWindow,
                          public HxApplication,
                          public HxKeyView,
                          public HxFileDialogClient,
                          public HxPluginUserInterface,
                          public IHxApplicationListener
{
    Q_OBJECT

public:
    static constexpr int Width = 992;
    static constexpr int Height = 586;

    // Retains owner (when not null) while the window lives and becomes the main window.
    explicit HxGenericPlugView(HxObject *owner);
    ~HxGenericPlugView() override;

    Q_DISABLE_COPY_MOVE(HxGenericPlugView)

    // Before the window is first shown: makes the view active.
    virtual void initView();
    // True makes the window the application's active window.
    virtual void activateView(bool activate);
    // Builds the window's widgets the first time only; the derived constructor calls it last.
    virtual void buildGuiOnce();
    bool isBuilt() const { return m_built; }

    // The base lookup first; then "Style" names the style sheet, "Image" the picture folder
    // and "Skin" the skin description of the application's skin index. Kinds are compared
    // exactly.
    QString resourcePath(const QString &kind, const QString &name) override;

    void setParentWidget(QWidget *parent) override;
    void resizeView(int width, int height) override;
    void moveView(int x, int y) override;
    bool isViewActive() override;
    QWidget *viewWidget() override;

    void activationChanged() override;

    void fileSelected(const std::string &fileName) override;
    void filesSelected(const std::vector<std::string> &fileNames) override;
    void fileDialogClosed(int result) override;

protected:
    // Where the derived window builds its widgets and skin panels (from the skin that
    // resourcePath("Skin") names); empty here.
    virtual void buildGui();
    // Called when the window is shown.
    virtual void viewShown();
    virtual void setViewActive(bool active);

    void showEvent(QShowEvent *event) override;

private:
    HxObject *m_owner = nullptr;
    bool m_built = false;
};
