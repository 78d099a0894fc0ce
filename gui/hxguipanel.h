#pragma once

#include <QByteArray>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QWidget>

class IGuiPanelItemHandler;
class QGuiValue;
struct GuiObjectTemplate;

// A widget that fills itself with picture controls as a skin description prescribes: which
// controls, where, drawn from which pictures and bound to which of its handler's values. The
// handler (not owned, may be null) answers for everything that depends on the owner. A panel
// is hidden until its first parse that gets past the XML checks. GUI thread only.
class HxGuiPanel : public QWidget
{
    Q_OBJECT

public:
    HxGuiPanel(IGuiPanelItemHandler *handler, QWidget *parent, Qt::WindowFlags flags = {});
    ~HxGuiPanel() override;

    Q_DISABLE_COPY_MOVE(HxGuiPanel)

    // Builds the object named objectName from the skin file. Only the first file read in a run
    // is kept: loading that name again parses the kept bytes without reading the file. False
    // when the file cannot be read or the parse fails.
    virtual bool load(const QString &fileName, const QString &objectName);
    // Builds the controls of the object named objectName; true exactly when it was found.
    // Text that is empty or not a skin leaves the panel as it was; otherwise the panel takes
    // the size of its visible controls plus a 4-pixel margin and shows itself.
    virtual bool parse(const QByteArray &xml, const QString &objectName);

    const QList<GuiObjectTemplate *> &templates() const { return m_templates; }

private:
    void clearTemplates();
    void handleItem(const QDomElement &item);
    // The value an attribute of the item names, null without a handler.
    QGuiValue *value(const QDomElement &item, const QString &attribute) const;
    void buildFromTemplate(const GuiObjectTemplate &t, const QDomElement &item, const QPoint &pos);
    void buildFromClass(const QString &type, const QDomElement &item, const QPoint &pos);

    IGuiPanelItemHandler *m_handler;
    QList<GuiObjectTemplate *> m_templates;
};
