/*
 * Copies a slot's contents from button to button as XML. Moving out of the button with the left
 * button held sets the value to 1.0 and runs a QDrag carrying the value's document; a drop
 * replaces the target's element and sets its value to 2.0. SlotFormat is both the plain text by
 * which dragEnterEvent recognises such a drag and the MIME type of the XML. m_frame picks the part
 * of the picture shown: 0 when dragging out, 2 under an accepted drag, 1 once either has ended.
 */
#include "gui/qdragbutton.h"

#include "core/qguivalue.h"
#include "core/valuexml.h"
#include "gui/guipictures.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

const QString QDragButton::SlotFormat = QStringLiteral("x-slot");

QDragButton::QDragButton(QWidget *parent, const QString &imageFile, QGuiValue *slotValue)
    : QAbstractButton(parent)
    , m_slotValue(slotValue)
{
    setObjectName(QStringLiteral("QDragButton"));
    loadCachedPixmap(imageFile, m_picture);
    // The picture stacks three frames: one of 40 by 90 makes a 40 by 30 button, and paintEvent
    // takes frame 2 from y = 60.
    setFixedSize(m_picture.width(), m_picture.height() / 3);
    setAcceptDrops(true);
}

QMimeData *QDragButton::slotDragData() const
{
    auto *data = new QMimeData;
    data->setText(SlotFormat);
    if (QGuiValue *value = m_slotValue.data())
        data->setData(SlotFormat, value->valueXml()->document().toByteArray(1));
    return data;
}

void QDragButton::showFrame(int frame)
{
    m_frame = frame;
    update();
}

void QDragButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressPoint = event->pos();
}

void QDragButton::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = parentWidget() ? mapToParent(event->pos()) : event->pos();
    const QRect area = parentWidget() ? geometry() : rect();
    // One pixel beyond the far edges still counts as inside.
    if (point.x() >= area.left() && point.x() <= area.right() + 1 && point.y() >= area.top()
        && point.y() <= area.bottom() + 1)
        return;
    if (m_dragging)
        return;
    // Set before exec, which processes events until the drag ends, so that further moves meanwhile
    // cannot start a second drag.
    m_dragging = true;
    showFrame(0);
    if (QGuiValue *value = m_slotValue.data()) {
        value->setValue(1.0);
        // The drag owns its data from here on and is deleted with the button at the latest.
        auto *drag = new QDrag(this);
        drag->setMimeData(slotDragData());
        drag->exec(Qt::CopyAction);
        showFrame(1);
        m_dragging = false;
    }
}

void QDragButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QColor(3, 174, 253));
    const int w = width();
    const int h = height();
    painter.drawPixmap(rect(), m_picture, QRect(0, m_frame * h, w, h));
}

void QDragButton::dragEnterEvent(QDragEnterEvent *event)
{
    // A button does not take its own slot back, and a drag left unaccepted here brings no drop.
    if (event->mimeData()->text() != SlotFormat || event->source() == this)
        return;
    event->acceptProposedAction();
    m_dragging = true;
    showFrame(2);
}

void QDragButton::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dragging = false;
    showFrame(1);
}

void QDragButton::dropEvent(QDropEvent *event)
{
    QGuiValue *value = m_slotValue.data();
    if (!value)
        return;
    QDomDocument document;
    // Malformed XML would replace the slot's element by an empty one and still report a
    // filled slot: the drop is refused instead and the slot keeps what it had.
    if (!document.setContent(event->mimeData()->data(SlotFormat), true)) {
        event->ignore();
        m_dragging = false;
        showFrame(1);
        return;
    }
    event->acceptProposedAction();
    // The element is replaced before the value becomes 2.0, so code reacting to that value finds
    // the new contents.
    value->valueXml()->setElement(document.documentElement());
    m_dragging = false;
    value->setValue(2.0);
    showFrame(1);
}
