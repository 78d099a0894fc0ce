#pragma once

class QWidget;

// The face a view shows a plug-in host that embeds it: where it sits, how big it is and
// which widget it is. Nothing in this program embeds a view; the main window offers it all
// the same.
class HxPluginUserInterface
{
public:
    HxPluginUserInterface() = default;
    virtual ~HxPluginUserInterface() = default;

    HxPluginUserInterface(const HxPluginUserInterface &) = delete;
    HxPluginUserInterface &operator=(const HxPluginUserInterface &) = delete;

    virtual void setPluginContext(int context) { m_pluginContext = context; }
    virtual void setParentWidget(QWidget *parent) = 0;
    virtual void resizeView(int width, int height) = 0;
    virtual void moveView(int x, int y) = 0;
    virtual bool isViewActive() = 0;
    virtual QWidget *viewWidget() = 0;

    int pluginContext() const { return m_pluginContext; }

private:
    int m_pluginContext = 0;
};
