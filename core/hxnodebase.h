#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QString>

// Identity of a node (version, name, owner name, index, run-unique id, selection) and the
// typed XML-attribute interface that HxNode implements.
class HxNodeBase
{
public:
    // Takes the next id of the process-wide counter (1 for the first node of a run).
    HxNodeBase();
    virtual ~HxNodeBase() = default;

    HxNodeBase(const HxNodeBase &) = delete;
    HxNodeBase &operator=(const HxNodeBase &) = delete;

    virtual int nodeId() const { return m_nodeId; }
    virtual void setVersion(const QString &version) { m_version = version; }
    virtual QString version() const { return m_version; }
    virtual void setName(const QString &name) { m_name = name; }
    virtual QString name() const { return m_name; }
    virtual void setOwnerName(const QString &ownerName) { m_ownerName = ownerName; }
    virtual QString ownerName() const { return m_ownerName; }
    virtual void setIndex(int index) { m_index = index; }
    virtual int index() const { return m_index; }
    virtual bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected) { m_selected = selected; }

    // Hooks through which a node adds its own attributes to its "properties" element.
    virtual bool saveAttributes(QDomElement node, QDomElement properties) = 0;
    virtual void setInt64Attribute(QDomElement element, const QString &name, qint64 value) = 0;
    virtual void setIntAttribute(QDomElement element, const QString &name, int value) = 0;
    // precision > 0: that many decimals; otherwise 6 significant digits.
    virtual void setDoubleAttribute(QDomElement element, const QString &name, double value,
                                    int precision)
        = 0;
    virtual void setStringAttribute(QDomElement element, const QString &name, const QString &value)
        = 0;
    virtual bool loadAttributes(QDomElement node, QDomElement properties) = 0;
    virtual qint64 int64Attribute(QDomElement element, const QString &name, qint64 defaultValue)
        = 0;
    virtual int intAttribute(QDomElement element, const QString &name, int defaultValue) = 0;
    virtual double doubleAttribute(QDomElement element, const QString &name, double defaultValue)
        = 0;
    virtual QString stringAttribute(QDomElement element, const QString &name,
                                    const QString &defaultValue)
        = 0;
    // Null documents here.
    virtual QDomDocument toDocument(const QString &rootName);
    virtual QDomDocument ownerDocument();

protected:
    // For a node that reads its identity back from XML.
    void setNodeId(int id) { m_nodeId = id; }

private:
    QString m_version{QStringLiteral("0.1.0")};
    QString m_name;
    QString m_ownerName;
    int m_index = 0;
    int m_nodeId;
    bool m_selected = false;
};
