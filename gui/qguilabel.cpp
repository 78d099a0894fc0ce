/*
 * Paints a text with optional background, picture, shadow and frame, and can also be edited,
 * clicked, dragged from and dropped on. For editing, startEditing() lays a child line edit over
 * the label, and textEdited() takes its text over, hides it and passes the text to the bound
 * value. A change made to the value itself returns through textChanged(). Most setters just store
 * an option and ask for a repaint, so several calls in a row cost little.
 */
#include "gui/qguilabel.h"

#include "core/hxhelpers.h"
#include "core/qguivalue.h"
#include "gui/guipictures.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

QGuiLabel::QGuiLabel(QWidget *parent, bool textEditEnabled)
    : QGuiFrame(parent)
    , m_font(QStringLiteral("Verdana"), 11)
    , m_textColor(ToolkitPalette::Grey240)
    , m_shadowColor(ToolkitPalette::Grey128)
    , m_backgroundColor(ToolkitPalette::Grey90)
    , m_frameColor(ToolkitPalette::Grey50)
{
    setObjectName(QStringLiteral("QGuiLabel"));
    m_font.setStyleStrategy(QFont::PreferAntialias);
    setTextEditEnabled(textEditEnabled);
}

// Deleting the owned drag data needs the complete QMimeData type, which is included here.
QGuiLabel::~QGuiLabel() = default;

void QGuiLabel::bindValue(QGuiValue *value)
{
    // Without this, a value bound earlier would go on enabling and disabling the label.
    if (QGuiValue *previous = m_value.data())
        disconnect(previous, nullptr, this, nullptr);
    m_value = value;
    if (!value)
        return;
    // Binding doesn't fetch the value's text; the label keeps its own until the value signals a
    // change.
    connect(value, &QGuiValue::textChangedSignal, this,
            qOverload<QGuiValue *>(&QGuiLabel::textChanged));
    connect(value, &QGuiValue::valueChangedEnabled, this, &QWidget::setEnabled);
}

void QGuiLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void QGuiLabel::setPlaceholderText(const QString &text)
{
    m_placeholder = text;
    update();
}

void QGuiLabel::setTextEditEnabled(bool enabled)
{
    m_textEditEnabled = enabled;
    if (enabled && !m_editor) {
        m_editor = new QLineEdit(m_text, this);
        connect(m_editor, &QLineEdit::editingFinished, this, &QGuiLabel::textEdited);
        m_editor->hide();
    } else if (!enabled && m_editor) {
        // Hidden before deletion, so an editingFinished raised by the loss of focus finds a hidden
        // editor and textEdited() ignores it.
        m_editor->hide();
        delete m_editor;
        m_editor = nullptr;
    }
}

void QGuiLabel::setImage(const QString &file)
{
    QPixmap pixmap;
    loadCachedPixmap(file, pixmap);
    m_image = pixmap;
    update();
    // The label takes the picture's size; a null picture makes it 0 by 0.
    setFixedSize(m_image.size());
}

void QGuiLabel::setLabelFont(const QFont &font)
{
    m_font = font;
    update();
}

void QGuiLabel::setTextColor(const QColor &color)
{
    m_textColor = color;
    // Choosing a colour also switches it on; setTextColorEnabled(false) stops its use but keeps
    // it.
    m_textColorEnabled = true;
    update();
}

void QGuiLabel::setTextColorEnabled(bool enabled)
{
    m_textColorEnabled = enabled;
    update();
}

void QGuiLabel::setShadowColor(const QColor &color)
{
    m_shadowColor = color;
    update();
}

void QGuiLabel::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    update();
}

void QGuiLabel::setFrameColor(const QColor &color)
{
    m_frameColor = color;
    update();
}

void QGuiLabel::setHoverColor(const QColor &color)
{
    m_hoverColor = color;
    update();
}

void QGuiLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void QGuiLabel::setEchoMode(int mode)
{
    // Holds a QLineEdit::EchoMode as an int: startEditing() hands it to the editor, and
    // drawShownText() checks it for Password.
    m_echoMode = mode;
    update();
}

void QGuiLabel::setTextInset(int pixels)
{
    if (pixels == m_textInset)
        return;
    m_textInset = pixels;
    update();
}

void QGuiLabel::setAcceptedFormat(const QString &format)
{
    m_acceptedFormat = format;
    // An empty format turns drops off altogether.
    setAcceptDrops(!format.isEmpty());
}

void QGuiLabel::setDragData(QMimeData *data)
{
    // Takes ownership and deletes data that was set earlier and not yet dragged.
    m_dragData.reset(data);
}

void QGuiLabel::setClickable(bool clickable)
{
    m_clickable = clickable;
}

void QGuiLabel::setFocusFrame(bool on)
{
    m_focusFrame = on;
    update();
}

void QGuiLabel::setFitText(bool on)
{
    m_fitText = on;
    update();
}

void QGuiLabel::setShrinkFont(bool on)
{
    m_shrinkFont = on;
    update();
}

void QGuiLabel::setSolidBackground(bool on)
{
    m_solidBackground = on;
    update();
}

void QGuiLabel::setGradientBackground(bool on)
{
    m_gradientBackground = on;
    update();
}

void QGuiLabel::setShadowEnabled(bool on)
{
    m_shadow = on;
    update();
}

void QGuiLabel::setOwnFont(bool on)
{
    m_ownFont = on;
    update();
}

void QGuiLabel::setValueToolTip(bool on)
{
    m_valueToolTip = on;
}

void QGuiLabel::setSelectAll(bool on)
{
    m_selectAll = on;
}

void QGuiLabel::setEditOnClick(bool on)
{
    m_editOnClick = on;
}

void QGuiLabel::setEscapeClosesEditor(bool on)
{
    m_escapeClosesEditor = on;
}

void QGuiLabel::setHoverHighlight(bool on)
{
    m_hoverHighlight = on;
    setMouseTracking(on);
}

void QGuiLabel::startEditing()
{
    if (!m_textEditEnabled || !m_editor)
        return;
    m_editor->move(0, 0);
    m_editor->setFixedSize(width(), height() - 2);
    // The editor starts from the label's current text each time, so input abandoned earlier
    // doesn't reappear.
    m_editor->setText(m_text);
    m_editor->setFocus();
    m_editor->setAlignment(m_alignment);
    m_editor->setEchoMode(QLineEdit::EchoMode(m_echoMode));
    if (m_selectAll)
        m_editor->selectAll();
    m_editor->show();
}

void QGuiLabel::paintBackground(QPainter *painter)
{
    if (!hasBevel())
        return;
    const int w = width();
    const int h = height();
    painter->setPen(ToolkitPalette::Grey240);
    painter->drawLine(0, 0, w - 1, 0);
    painter->drawLine(0, 0, 0, h - 1);
    painter->setPen(ToolkitPalette::Grey50);
    painter->drawLine(w - 1, 0, w - 1, h - 1);
    painter->drawLine(0, h - 1, w - 1, h - 1);
    const int x = (w - 2) / 2;
    QLinearGradient gradient(x, 0, x, h - 2);
    gradient.setColorAt(0, ToolkitPalette::GradientTop);
    // The middle colour sits about two thirds of the way down, so the upper blend is the longer
    // one.
    gradient.setColorAt(0.66, ToolkitPalette::GradientMiddle);
    gradient.setColorAt(1, ToolkitPalette::GradientBottom);
    // The corners are inclusive, so the fill leaves the one-pixel bevel lines uncovered.
    painter->fillRect(QRect(QPoint(1, 1), QPoint(w - 2, h - 2)), gradient);
}

QString QGuiLabel::fittedText(QPainter *painter)
{
    QString result = m_text;
    if (!m_fitText)
        return result;
    // The length the text is cut to, lowered by one before each cut: 20 characters start at 19,
    // and the first cut asks for 18.
    int n = m_text.length() - 1;
    const int available = width() - 4;
    // An earlier paint may have left m_font smaller; starting again at 11 lets the text grow back
    // when there is room.
    if (m_shrinkFont)
        m_font.setPointSize(11);
    painter->setFont(m_font);
    int measured = painter->boundingRect(QRect(), 0, result).width();
    while (measured > available) {
        // Shrinking comes first, one point at a time down to 7; characters are dropped only after
        // that.
        if (m_shrinkFont && m_font.pointSize() > 7) {
            m_font.setPointSize(m_font.pointSize() - 1);
            painter->setFont(m_font);
        } else {
            --n;
            // No cut goes below 6 characters, so a very narrow label can still overflow. A text of
            // 5 characters is never cut.
            if (n < 6)
                break;
            result = elideMiddle(result, n);
        }
        measured = painter->boundingRect(QRect(), 0, result).width();
    }
    return result;
}

void QGuiLabel::drawShownText(QPainter *painter, const QRect &rect, const QString &shown)
{
    // Returns before the placeholder is considered, so an empty password label shows nothing here.
    if (m_echoMode == QLineEdit::Password) {
        painter->drawText(rect, int(m_alignment), QString(shown.length(), QLatin1Char('*')));
        return;
    }
    if (shown.isEmpty() && !m_placeholder.isEmpty()) {
        const qreal opacity = painter->opacity();
        // Multiplied with the current opacity, so a disabled label at 0.5 shows its placeholder at
        // 0.25.
        painter->setOpacity(opacity * 0.5);
        painter->drawText(rect, int(m_alignment), m_placeholder);
        painter->setOpacity(opacity);
        return;
    }
    painter->drawText(rect, int(m_alignment), shown);
}

void QGuiLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // Painted before the opacity is lowered: on a disabled label the gradient keeps its full
    // strength, while the solid background and the contents are dimmed.
    if (m_gradientBackground)
        paintBackground(&painter);
    if (m_ownFont)
        painter.setFont(m_font);
    if (!isEnabled())
        painter.setOpacity(0.5);
    if (m_solidBackground) {
        painter.fillRect(rect(),
                         m_hovered && m_hoverColor.isValid() ? m_hoverColor : m_backgroundColor);
        painter.setPen(m_frameColor);
        painter.drawRect(1, 1, w - 3, h - 3);
        // The second line along the top and left makes those edges of the frame two pixels thick.
        painter.drawLine(2, 2, w - 4, 2);
        painter.drawLine(2, 2, 2, h - 4);
    }
    if (!m_image.isNull())
        painter.drawPixmap(0, 0, m_image);
    // Follows the choice of font, because the text is measured with the painter; with fitting on,
    // the painter is switched to m_font.
    const QString shown = fittedText(&painter);
    if (m_shadow) {
        painter.setPen(m_shadowColor);
        painter.drawText(QRect(m_textInset + 1, 1, w, h), int(m_alignment), shown);
    }
    if (m_textColorEnabled)
        painter.setPen(m_textColor);
    drawShownText(&painter, QRect(m_textInset, 0, w, h), shown);
    if (m_focusFrame) {
        painter.setPen(Qt::white);
        // An outline reaches one pixel beyond the given width and height, so w - 1 and h - 1 keep
        // it inside the label.
        painter.drawRect(0, 0, w - 1, h - 1);
    }
}

void QGuiLabel::mousePressEvent(QMouseEvent *event)
{
    if (m_clickable) {
        // With both options on, a single click goes to the parent and a double click opens the
        // editor.
        if (m_editOnClick) {
            event->ignore();
            return;
        }
        event->accept();
        if (event->button() == Qt::LeftButton)
            m_pressPoint = event->pos();
        emit labelClicked(this);
        return;
    }
    if (m_editOnClick) {
        event->accept();
        startEditing();
        return;
    }
    event->ignore();
}

void QGuiLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Does nothing unless text editing is enabled, yet the event is accepted either way.
    startEditing();
    event->accept();
}

void QGuiLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragData || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->pos() - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    auto *drag = new QDrag(this);
    // The drag now owns the data and m_dragData is empty, so each setDragData() serves one drag
    // and further moves return early.
    drag->setMimeData(m_dragData.release());
    drag->exec((event->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction);
}

void QGuiLabel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_escapeClosesEditor && m_editor) {
        // The typed text is dropped: textEdited() returns when it finds the editor hidden, and
        // m_text stays as it was.
        m_editor->hide();
        setFocus();
        event->accept();
        return;
    }
    event->ignore();
}

void QGuiLabel::enterEvent(QEvent *)
{
    if (m_valueToolTip && m_value)
        QToolTip::showText(QCursor::pos(), m_value->text(), this);
    if (m_hoverHighlight) {
        m_hovered = true;
        update();
    }
}

void QGuiLabel::leaveEvent(QEvent *)
{
    if (QToolTip::isVisible())
        QToolTip::hideText();
    if (m_hoverHighlight) {
        m_hovered = false;
        update();
    }
}

void QGuiLabel::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_acceptedFormat.isEmpty() && event->mimeData()->hasFormat(m_acceptedFormat))
        event->acceptProposedAction();
}

void QGuiLabel::dropEvent(QDropEvent *event)
{
    // Tested again at the drop, since the accepted format can change after the drag has entered.
    if (m_acceptedFormat.isEmpty() || !event->mimeData()->hasFormat(m_acceptedFormat))
        return;
    event->acceptProposedAction();
    // Parented to the label, so data that no receiver takes over goes with the label.
    auto *data = new QMimeData;
    data->setParent(this);
    data->setData(m_acceptedFormat, event->mimeData()->data(m_acceptedFormat));
    emit itemDropped(data);
}

void QGuiLabel::textEdited()
{
    // Hiding the focused editor finishes its editing a second time; that one is no edit.
    if (!m_editor || m_editor->isHidden())
        return;
    // Read before hide(), while this call still counts as the real edit.
    setText(m_editor->text());
    m_editor->hide();
    update();
    emit textChanged(this);
    if (QGuiValue *value = m_value.data()) {
        // If the value signals this text straight back, setText() finds it unchanged and stops
        // there.
        value->setText(m_text);
        // Set after the text, so whoever reacts to the 1.0 already finds the new text in the
        // value.
        value->setValue(1.0);
    }
    setFocus();
    emit textChangedDone();
    // The pointer may have left while the editor lay over the label, so the highlight is checked
    // against the actual cursor position.
    if (m_hoverHighlight && !rect().contains(mapFromGlobal(QCursor::pos()))) {
        m_hovered = false;
        update();
    }
}

void QGuiLabel::textChanged(QGuiValue *value)
{
    // A signal from a value other than the bound one causes a repaint but leaves the text alone.
    if (value && value == m_value.data())
        setText(value->text());
    update();
}
