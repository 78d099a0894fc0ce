#pragma once

#include <QDialog>

class QListWidget;

// A dialog that lets the user pick one of a list of texts. GUI thread.
class QStringListSelector : public QDialog
{
    Q_OBJECT

public:
    QStringListSelector(QWidget *parent, const QStringList &items);

    QListWidget *list() const { return m_list; }

public slots:
    // Keeps the current row (when there is one) as the selection and closes.
    void close();
    // Selection -1, then closes.
    void cancelled();
    int getSelection() const;

private:
    QListWidget *m_list;
    int m_selection = -1;
};
