#pragma once

#include "core/qguivalue.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

// Pictures made by the tests: filmstrips with one flat colour per frame, written to a
// temporary folder, so that a control's shown frame can be read back from a pixel.
class PictureRig
{
public:
    // Distinct, never white (knobs make white transparent).
    static QColor frameColour(int index)
    {
        return QColor(20 + (index * 8) % 230, 235 - (index * 8) % 230, (index * 53) % 240);
    }

    QString strip(const QString &name, int frames, QSize frame, bool vertical)
    {
        QImage image(vertical ? QSize(frame.width(), frame.height() * frames)
                              : QSize(frame.width() * frames, frame.height()),
                     QImage::Format_ARGB32);
        QPainter painter(&image);
        for (int i = 0; i < frames; ++i) {
            const QRect area = vertical ? QRect(QPoint(0, i * frame.height()), frame)
                                        : QRect(QPoint(i * frame.width(), 0), frame);
            painter.fillRect(area, frameColour(i));
        }
        painter.end();
        return save(name, image);
    }

    QString flat(const QString &name, QSize size, const QColor &colour)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        return save(name, image);
    }

    QString save(const QString &name, const QImage &image)
    {
        const QString path = m_dir.filePath(name + QStringLiteral(".png"));
        image.save(path);
        return path;
    }

    QString missing() const { return m_dir.filePath(QStringLiteral("missing.png")); }

    // The frame whose colour is nearest to the pixel.
    static int frameAt(const QImage &image, QPoint point, int frames)
    {
        const QColor pixel = image.pixelColor(point);
        int best = -1;
        int bestDistance = INT_MAX;
        for (int i = 0; i < frames; ++i) {
            const QColor c = frameColour(i);
            const int d = qAbs(c.red() - pixel.red()) + qAbs(c.green() - pixel.green())
                          + qAbs(c.blue() - pixel.blue());
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return best;
    }

    static int frameShown(QWidget *widget, int frames)
    {
        const QImage image = widget->grab().toImage();
        return frameAt(image, QPoint(image.width() / 2, image.height() / 2), frames);
    }

private:
    QTemporaryDir m_dir;
};

// QTest::mouseMove sends nothing on the offscreen platform: moves are delivered by hand.
inline void sendMove(QWidget *widget, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, buttons,
                      modifiers);
    QApplication::sendEvent(widget, &event);
}

// The order in which a value hears of edits and changes.
class EditLog : public QObject
{
public:
    explicit EditLog(QGuiValue *value)
    {
        connect(value, &QGuiValue::startEditSignal, this, [this] { events << "start"; });
        connect(value, &QGuiValue::endEditSignal, this, [this] { events << "end"; });
        connect(value, &QGuiValue::valueChangedSignal, this,
                [this](QGuiValue *v) { events << QString::number(v->value()); });
    }
    QStringList events;
};

Q_DECLARE_METATYPE(Qt::MouseButton)
