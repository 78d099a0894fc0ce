#pragma once

#include <QDialog>

// The modal notice on what the connection exchanges over the Internet, with a "don't show
// again" check box whose state the window reads after exec() returns. GUI thread.
class SarvoPrivacyDialog : public QDialog
{
    Q_OBJECT

public:
    SarvoPrivacyDialog(QWidget *parent, bool showAgain);

    bool showAgain() const { return m_showAgain; }

public slots:
    // Taken on every toggle, so closing the dialog without Ok keeps the choice too.
    void showDialogTicked(bool ticked);

private:
    bool m_showAgain;
};
