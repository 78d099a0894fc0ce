/*
 * Keeps a node's list of values, stores them as XML attributes through the owning node, and
 * manages one editor panel for them. The add and append methods all build a value in createValue()
 * and finish in connectToOwner(), which makes the node its receiver and puts it in the list. From
 * then on the container deletes the value. Panels come from a factory shared by all containers,
 * which must be set before an editor can open.
 */
#include "core/hxvaluecontainer.h"

#include "core/hxconstants.h"
#include "core/hxnode.h"
#include "core/ihxeditorpanels.h"
#include "core/qguivalue.h"

#include <QWidget>

namespace {
// One pointer for the whole process; while it is null, openEditorFile() creates no panel.
IHxEditorPanels *editorPanels = nullptr;
} // namespace

HxValueContainer::HxValueContainer(HxNode *owner)
    : m_owner(owner)
{}

HxValueContainer::~HxValueContainer()
{
    deleteValues();
    // Deleted at once: the panel's handler is about to go.
    if (QWidget *editor = m_editor.data()) {
        // Cleared before close(), so a closeEditor() call reached from closing finds no panel and
        // returns.
        m_editor.clear();
        editor->close();
        delete editor;
    }
}

QGuiValue *HxValueContainer::valueByName(const QString &name)
{
    // Names are not checked for duplicates when values are added; the one added first is found.
    for (QGuiValue *value : qAsConst(m_values)) {
        if (value->name() == name)
            return value;
    }
    return nullptr;
}

bool HxValueContainer::saveAttributes(QDomElement, QDomElement properties)
{
    if (!m_owner)
        return false;
    for (QGuiValue *value : qAsConst(m_values)) {
        // Precision 0 selects 6 significant digits, so 0.12345678 is stored as 0.123457.
        if (value->isSaved())
            m_owner->setDoubleAttribute(properties, value->name(), value->value(), 0);
    }
    return true;
}

bool HxValueContainer::loadAttributes(QDomElement, QDomElement properties)
{
    if (!m_owner)
        return false;
    // values() returns a copy, so the loop's list stays fixed even if setting a value leads to a
    // change of m_values.
    for (QGuiValue *value : values())
        value->setValue(m_owner->doubleAttribute(properties, value->name(), 0.0));
    return true;
}

QGuiValue *HxValueContainer::valueById(int id)
{
    for (QGuiValue *value : qAsConst(m_values)) {
        if (value->id() == id)
            return value;
    }
    return nullptr;
}

QList<QGuiValue *> HxValueContainer::values() const
{
    return m_values;
}

void HxValueContainer::deleteValues()
{
    // Walks a copy because the loop removes from m_values. Each value leaves the list before it is
    // deleted, so a lookup made meanwhile cannot return a dead pointer.
    for (QGuiValue *value : values()) {
        m_values.removeAll(value);
        delete value;
    }
}

void HxValueContainer::setEditorPanels(IHxEditorPanels *panels)
{
    editorPanels = panels;
}

void HxValueContainer::openEditor()
{
    // An empty file name makes openEditorFile() use the owner's name: a node called "Gain" opens
    // "Gain.xml". Otherwise the file is a built-in resource named after the application without
    // its spaces.
    if (usesOwnEditorFile()) {
        openEditorFile(QString());
        return;
    }
    const QString product
        = QString::fromLatin1(HxConstants::ApplicationName).remove(QLatin1Char(' '));
    openEditorFile(QStringLiteral(":/images/tarnwick/") + product + QStringLiteral(".xml"));
}

void HxValueContainer::openEditorFile(const QString &fileName)
{
    if (!m_owner)
        return;
    const QString ownerName = m_owner->name();
    const QString file = fileName.isEmpty() ? ownerName + QStringLiteral(".xml") : fileName;
    // Runs before the factory check, so without a factory the call still closes the panel that was
    // open.
    closeEditor();
    if (!editorPanels)
        return;
    QWidget *panel = editorPanels->createPanel(this);
    // Set before loading, so editorPanel() already returns the new panel while its file is read.
    m_editor = panel;
    // The file is tried under the node's own name first, then under its class name. Only if both
    // fail is the panel, not yet shown, deleted at once.
    if (!editorPanels->loadPanel(panel, file, ownerName)
        && !editorPanels->loadPanel(panel, file, QString::fromStdString(m_owner->className()))) {
        m_editor.clear();
        delete panel;
        return;
    }
    panel->setWindowTitle(ownerName);
    panel->show();
}

bool HxValueContainer::usesOwnEditorFile() const
{
    return m_ownEditorFile;
}

void HxValueContainer::setUseOwnEditorFile(bool own)
{
    m_ownEditorFile = own;
}

void HxValueContainer::closeEditor()
{
    QWidget *editor = m_editor.data();
    if (!editor)
        return;
    m_editor.clear();
    editor->close();
    // Later, not now: closeEditor() may be reached from one of the panel's own handlers.
    editor->deleteLater();
}

QWidget *HxValueContainer::editorPanel() const
{
    return m_editor.data();
}

// Tracks the panel without closing the one held before. The container closes and deletes the new
// one later, in closeEditor() or its destructor.
void HxValueContainer::setEditorPanel(QWidget *panel)
{
    m_editor = panel;
}

QGuiValue *HxValueContainer::addTextValue(const QString &name, int id, const QString &text,
                                          double defaultValue, bool enabled)
{
    QGuiValue *value = createValue(name, id, defaultValue, enabled);
    value->setText(text);
    // The owner is attached only now, so setting the initial value and text cannot notify it
    // through this value.
    connectToOwner(value, id);
    return value;
}

QGuiValue *HxValueContainer::addValue(const QString &name, int id, double defaultValue,
                                      bool enabled, bool userFlag)
{
    QGuiValue *value = createValue(name, id, defaultValue, enabled);
    value->setUserFlag(userFlag);
    connectToOwner(value, id);
    return value;
}

QGuiValue *HxValueContainer::addLabelledValue(const QString &name, const QString &label,
                                              const QString &extraText, int id, double defaultValue,
                                              bool enabled, bool userFlag)
{
    QGuiValue *value = addValue(name, id, defaultValue, enabled, userFlag);
    value->setDisplayLabel(label);
    value->setExtraText(extraText);
    return value;
}

// The leading integer is ignored: the value goes to the end of the list, as with addTextValue().
QGuiValue *HxValueContainer::appendTextValue(int, const QString &name, int id, const QString &text,
                                             double defaultValue, bool enabled)
{
    return addTextValue(name, id, text, defaultValue, enabled);
}

QGuiValue *HxValueContainer::appendValue(int, const QString &name, int id, double defaultValue,
                                         bool enabled)
{
    return addValue(name, id, defaultValue, enabled, false);
}

// The result has no owner yet; the caller must pass it to connectToOwner(), or nothing will delete
// it. The name also serves as the label until addLabelledValue() replaces it.
QGuiValue *HxValueContainer::createValue(const QString &name, int id, double defaultValue,
                                         bool enabled)
{
    auto *value = new QGuiValue(id, nullptr);
    value->setName(name);
    value->setDisplayLabel(name);
    value->setValue(defaultValue);
    value->setDefaultValue(defaultValue);
    value->setEnabled(enabled);
    return value;
}

void HxValueContainer::connectToOwner(QGuiValue *value, int id)
{
    value->addReceiver(m_owner, id);
    m_values.append(value);
}
