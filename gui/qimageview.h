#pragma once

#include <QWidget>

// A plain picture view of the toolkit. GUI thread.
class QImageView : public QWidget
{
    Q_OBJECT

public:
    explicit QImageView(QWidget *parent = nullptr);
};
