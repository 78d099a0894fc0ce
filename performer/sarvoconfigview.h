#pragma once

#include "audio/driver/ihxdriverchoicelistener.h"

#include <QPointer>
#include <QWidget>

class QGuiValue;
class QLabel;
class SarvoArtAudioProcess;

// The configuration page: caption and value fields for the performer's device, input,
// output, transmit mode and upstream choices. Pressing a value field triggers its menu
// value, so the process opens the matching choice menu. Below the fields a line says when
// the chosen audio driver could not start and what runs in its place; the page also hands
// that news to the connection's log once it is on. GUI thread.
class SarvoConfigView : public QWidget, public IHxDriverChoiceListener
{
    Q_OBJECT

public:
    SarvoConfigView(SarvoArtAudioProcess *process, QWidget *parent = nullptr);
    ~SarvoConfigView() override;

    // A caption at (x, y) and below it a label that shows and triggers the value. A null
    // value leaves the field empty and unbound.
    void addField(const QString &caption, int x, int y, QGuiValue *value);

    // The line on the driver choice; hidden while the chosen driver runs.
    QLabel *driverNotice() const { return m_driverNotice; }

    // IHxDriverChoiceListener
    void driverChoiceChanged() override;

private:
    QPointer<SarvoArtAudioProcess> m_process;
    QLabel *m_driverNotice = nullptr;
};
