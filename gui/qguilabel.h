#pragma once

#include "core/qguivalue.h"
#include "gui/qguiframe.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <memory>

class QLineEdit;
class QMimeData;
class QDragEnterEvent;
class QDropEvent;

// A painted text label with an optional picture, shadow, background, in-place line editor
// and a bound value whose text it shows and which it triggers after every edit. GUI thread.
class QGuiLabel : public QGuiFrame
{
    Q_OBJECT

public:
    QGuiLabel(QWidget *parent, bool textEditEnabled);
    ~QGuiLabel() override;

    // Follows the value's text changes (from the next one on) and its enabled state. The
    // value is not owned; a value that goes away is simply forgotten.
    virtual void bindValue(QGuiValue *value);
    QGuiValue *labelValue() const { return m_value.data(); }

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setPlaceholderText(const QString &text);
    QString placeholderText() const { return m_placeholder; }

    void setTextEditEnabled(bool enabled);
    bool isTextEditEnabled() const { return m_textEditEnabled; }
    QLineEdit *editor() const { return m_editor; }

    // Loads the picture through the picture cache; the label takes its size as fixed size.
    void setImage(const QString &file);
    QPixmap image() const { return m_image; }

    QFont labelFont() const { return m_font; }
    void setLabelFont(const QFont &font);

    // Also makes the label paint its text in this colour.
    void setTextColor(const QColor &color);
    QColor textColor() const { return m_textColor; }
    void setTextColorEnabled(bool enabled);
    void setShadowColor(const QColor &color);
    QColor shadowColor() const { return m_shadowColor; }
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setFrameColor(const QColor &color);
    QColor frameColor() const { return m_frameColor; }
    void setHoverColor(const QColor &color);

    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }
    // QLineEdit::EchoMode; Password shows one "*" per character.
    void setEchoMode(int mode);
    void setTextInset(int pixels);
    int textInset() const { return m_textInset; }

    // MIME format accepted as a drop.
    void setAcceptedFormat(const QString &format);
    // Data that a drag out of the label carries; the label owns it until a drag takes it.
    void setDragData(QMimeData *data);

    void setClickable(bool clickable);
    void setFocusFrame(bool on);
    void setFitText(bool on);
    void setShrinkFont(bool on);
    bool shrinksFont() const { return m_shrinkFont; }
    void setSolidBackground(bool on);
    void setGradientBackground(bool on);
    void setShadowEnabled(bool on);
    void setOwnFont(bool on);
    void setValueToolTip(bool on);
    void setSelectAll(bool on);
    void setEditOnClick(bool on);
    void setEscapeClosesEditor(bool on);
    void setHoverHighlight(bool on);

    // Opens the in-place editor over the label.
    void startEditing();
    // Draws the bevel and gradient when the frame's bevel flag is on.
    void paintBackground(QPainter *painter);
    // The text shortened (and with shrink-font the font shrunk) to fit the width.
    QString fittedText(QPainter *painter);

signals:
    void labelClicked(QGuiLabel *label);
    void textChanged(QGuiLabel *label);
    // The data belongs to the receiver; one that keeps none of it may leave it to the
    // label, its parent, which deletes it at the latest when it goes.
    void itemDropped(QMimeData *data);
    void textChangedDone();

public slots:
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void textEdited();
    void textChanged(QGuiValue *value);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    // Draws the shown text (fitted, masked, or the placeholder) in the rectangle.
    void drawShownText(QPainter *painter, const QRect &rect, const QString &shown);
    bool hasShadow() const { return m_shadow; }
    bool hasSolidBackground() const { return m_solidBackground; }
    bool isHovered() const { return m_hovered; }
    void setTextQuietly(const QString &text) { m_text = text; }

private:
    QString m_text;
    QString m_placeholder;
    QFont m_font;
    QPixmap m_image;
    QColor m_textColor;
    QColor m_shadowColor;
    QColor m_backgroundColor;
    QColor m_frameColor;
    QColor m_hoverColor;
    QPoint m_pressPoint;
    QString m_acceptedFormat;
    int m_echoMode = 0;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    QLineEdit *m_editor = nullptr;
    std::unique_ptr<QMimeData> m_dragData;
    QPointer<QGuiValue> m_value;
    int m_textInset = 0;
    bool m_focusFrame = false;
    bool m_textEditEnabled = false;
    bool m_fitText = true;
    bool m_shrinkFont = false;
    bool m_solidBackground = false;
    bool m_gradientBackground = true;
    bool m_shadow = false;
    bool m_textColorEnabled = false;
    bool m_ownFont = false;
    bool m_valueToolTip = false;
    bool m_clickable = true;
    bool m_selectAll = false;
    bool m_editOnClick = false;
    bool m_escapeClosesEditor = false;
    bool m_hoverHighlight = false;
    bool m_hovered = false;
};
