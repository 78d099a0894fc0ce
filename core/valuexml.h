#pragma once

#include <QDomDocument>
#include <QDomElement>

// The XML form a value carries when it is dragged: a document and the element dropped on
// it. Both are empty until something stores them.
class ValueXml
{
public:
    ValueXml() = default;

    void setElement(const QDomElement &element) { m_element = element; }
    QDomElement element() const { return m_element; }
    QDomDocument &document() { return m_document; }

private:
    QDomDocument m_document;
    QDomElement m_element;
};
