/*
 * Owns the given view through its layout until close() reparents it, so destroying the dialog
 * afterwards leaves the view alive.
 */
#include "gui/qundolistview.h"

#include <QVBoxLayout>

QUndoListView::QUndoListView(QWidget *parent, QWidget *view)
    : QDialog(parent)
    , m_view(view)
{
    auto *layout = new QVBoxLayout(this);
    if (view)
        layout->addWidget(view);
}

void QUndoListView::close()
{
    if (QWidget *view = m_view.data())
        view->setParent(parentWidget());
    QDialog::close();
}
