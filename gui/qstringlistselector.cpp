/*
 * Fills a list widget and remembers a row number for the caller to read after the dialog closes;
 * -1 stands for no choice.
 */
#include "gui/qstringlistselector.h"

#include <QListWidget>
#include <QVBoxLayout>

QStringListSelector::QStringListSelector(QWidget *parent, const QStringList &items)
    : QDialog(parent)
    , m_list(new QListWidget(this))
{
    m_list->addItems(items);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
}

void QStringListSelector::close()
{
    // Without a current item the earlier selection stays, which is -1 at first.
    if (m_list->currentItem())
        m_selection = m_list->currentRow();
    QDialog::close();
}

void QStringListSelector::cancelled()
{
    m_selection = -1;
    QDialog::close();
}

int QStringListSelector::getSelection() const
{
    return m_selection;
}
