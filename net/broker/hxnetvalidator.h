#pragma once

#include <QValidator>

// Keeps a name or key free of the characters the broker and the studio treat specially.
// GUI thread.
class HxNetValidator : public QValidator
{
    Q_OBJECT

public:
    explicit HxNetValidator(QObject *parent);

    // Invalid when the input holds any forbidden character; Acceptable otherwise.
    State validate(QString &input, int &pos) const override;
};
