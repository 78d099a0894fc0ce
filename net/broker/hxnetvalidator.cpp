/*
 * Refuses text holding any listed character, leaving the input and cursor untouched.
 */
#include "net/broker/hxnetvalidator.h"

namespace {
const QString Forbidden = QStringLiteral("\\$&#><?!/;%@~|\"'{}[]+=*");
} // namespace

HxNetValidator::HxNetValidator(QObject *parent)
    : QValidator(parent)
{}

QValidator::State HxNetValidator::validate(QString &input, int &) const
{
    for (const QChar ch : input) {
        if (Forbidden.contains(ch))
            return Invalid;
    }
    // Empty input gets here too; Intermediate is never returned.
    return Acceptable;
}
