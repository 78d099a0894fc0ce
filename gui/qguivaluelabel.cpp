#include "gui/qguivaluelabel.h"

#include <QLineEdit>

#include <cmath>

QGuiValueLabel::QGuiValueLabel(QWidget *parent, QGuiValue *value)
    : QGuiLabel(parent, true)
    , QGuiControl(value)
{
    setText(numberText(QGuiControl::value()));
    connect(editor(), &QLineEdit::editingFinished, this, &QGuiValueLabel::textChange);
}

QString QGuiValueLabel::numberText(double value) const
{
    return QStringLiteral("%1").arg(value, 0, 'f', m_precision);
}

void QGuiValueLabel::setPrecision(int digits)
{
    m_precision = digits;
    showValue(QGuiControl::value());
}

void QGuiValueLabel::showValue(double value)
{
    // setText repaints only when the shown digits change.
    setText(numberText(value));
}

void QGuiValueLabel::textChange()
{
    if (!editor())
        return;
    bool ok = false;
    const double number = editor()->text().toDouble(&ok);
    // "nan" and "inf" read as numbers but are no value a parameter can hold.
    if (!ok || !std::isfinite(number))
        return;
    setValue(number);
    setText(numberText(number));
}
