#pragma once

#include <QWidget>

// Base widget of every label. Its bevel flag enables the label's bevel and gradient
// background.
class QGuiFrame : public QWidget
{
    Q_OBJECT

public:
    explicit QGuiFrame(QWidget *parent = nullptr);

    bool hasBevel() const { return m_bevel; }
    void setBevel(bool bevel);

public slots:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_bevel = false;
};
