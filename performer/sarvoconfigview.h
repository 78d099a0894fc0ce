#pragma once

#include <QWidget>

class QGuiValue;
class SarvoArtAudioProcess;

// The configuration page: caption and value fields for the performer's device, input,
// output, transmit mode and upstream choices. Pressing a value field triggers its menu
// value, so the process opens the matching choice menu. GUI thread.
class SarvoConfigView : public QWidget
{
    Q_OBJECT

public:
    SarvoConfigView(SarvoArtAudioProcess *process, QWidget *parent = nullptr);

    // A caption at (x, y) and below it a label that shows and triggers the value. A null
    // value leaves the field empty and unbound.
    void addField(const QString &caption, int x, int y, QGuiValue *value);
};
