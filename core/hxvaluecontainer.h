#pragma once

#include "core/iguipanelitemhandler.h"
#include "core/ihxvaluecontainer.h"

#include <QList>
#include <QPointer>

class HxNode;
class IHxEditorPanels;
class QWidget;

// The value factory and store of one node: creates its values (saved, connected to the
// owner's valueChanged slot), finds them by name or id, and writes and reads them as
// attributes of the node's "properties" element. Values are created and deleted on the
// GUI thread; lookups may run on other threads while no value is added or deleted.
class HxValueContainer : public IGuiPanelItemHandler, public IHxValueContainer
{
public:
    explicit HxValueContainer(HxNode *owner);
    // Deletes the values (their bound controls unbind), then closes and deletes the editor.
    ~HxValueContainer() override;

    HxValueContainer(const HxValueContainer &) = delete;
    HxValueContainer &operator=(const HxValueContainer &) = delete;

    // The first value of that exact name; null when none.
    QGuiValue *valueByName(const QString &name) override;

    // One attribute per saved value, named by the value, 6 significant digits.
    virtual bool saveAttributes(QDomElement node, QDomElement properties);
    // Sets every value from its attribute; a missing attribute sets 0.
    virtual bool loadAttributes(QDomElement node, QDomElement properties);
    // The first value with that id; null when none.
    virtual QGuiValue *valueById(int id);
    // In creation order.
    virtual QList<QGuiValue *> values() const;
    virtual void deleteValues();
    // The editor from this container's own skin file (the owner's name and ".xml") when
    // usesOwnEditorFile(), else from the product's skin file in the picture folder.
    virtual void openEditor();
    // Replaces the editor with a panel built from the skin file (empty: the owner's name and
    // ".xml"), from the object named after the owner or else after its class. Shown with the
    // owner's name as title; when neither object loads, no editor is left open.
    virtual void openEditorFile(const QString &fileName);
    virtual bool usesOwnEditorFile() const;
    virtual void setUseOwnEditorFile(bool own);
    // Closes the editor panel and deletes it once control returns to the event loop, so
    // no panel outlives the handler it points to.
    virtual void closeEditor();
    virtual QWidget *editorPanel() const;

    // The value is created silently (nothing is connected yet), then connected to the
    // owner: its later changes reach the owner's valueChanged slot.
    QGuiValue *addTextValue(const QString &name, int id, const QString &text, double defaultValue,
                            bool enabled) override;
    QGuiValue *addValue(const QString &name, int id, double defaultValue, bool enabled,
                        bool userFlag) override;
    QGuiValue *addLabelledValue(const QString &name, const QString &label, const QString &extraText,
                                int id, double defaultValue, bool enabled, bool userFlag) override;
    QGuiValue *appendTextValue(int unused, const QString &name, int id, const QString &text,
                               double defaultValue, bool enabled) override;
    QGuiValue *appendValue(int unused, const QString &name, int id, double defaultValue,
                           bool enabled) override;

    // The skin panels that editors are built from; not owned, null uninstalls them.
    static void setEditorPanels(IHxEditorPanels *panels);

protected:
    // Takes the editor panel opened for this container; it is closed and deleted by
    // closeEditor() or with the container.
    void setEditorPanel(QWidget *panel);

private:
    QGuiValue *createValue(const QString &name, int id, double defaultValue, bool enabled);
    void connectToOwner(QGuiValue *value, int id);

    QList<QGuiValue *> m_values;
    HxNode *m_owner;
    QPointer<QWidget> m_editor;
    bool m_ownEditorFile = false;
};
