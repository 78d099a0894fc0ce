#pragma once

#include <QLineEdit>

// A line edit that keeps the Escape key to itself: Escape gives up the focus and neither
// its press nor its release reaches the parent. GUI thread.
class HxQLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit HxQLineEdit(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};
