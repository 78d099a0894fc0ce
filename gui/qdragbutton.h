#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>

class QGuiValue;
class QMimeData;

// A three-frame button (0 dragging, 1 at rest, 2 drop target) that carries the XML
// document of its slot value by drag and drop between buttons of its kind. GUI thread.
class QDragButton : public QAbstractButton
{
    Q_OBJECT

public:
    // The MIME format and text of the drag payload.
    static const QString SlotFormat;

    // slotValue is not owned and may be null or go away first.
    QDragButton(QWidget *parent, const QString &imageFile, QGuiValue *slotValue);

    int currentFrame() const { return m_frame; }
    bool isDragging() const { return m_dragging; }
    // The payload: the slot value's XML document, indented by 1.
    QMimeData *slotDragData() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void showFrame(int frame);

    QPixmap m_picture;
    int m_frame = 1;
    QPoint m_pressPoint;
    bool m_dragging = false;
    QPointer<QGuiValue> m_slotValue;
};
