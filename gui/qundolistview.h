#pragma once

#include <QDialog>
#include <QPointer>

// A dialog that shows a view borrowed from elsewhere and gives it back when it closes.
// GUI thread.
class QUndoListView : public QDialog
{
    Q_OBJECT

public:
    QUndoListView(QWidget *parent, QWidget *view);

public slots:
    // Gives the view back to the dialog's own parent, then closes.
    void close();

private:
    QPointer<QWidget> m_view;
};
