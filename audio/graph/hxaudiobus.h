#pragma once

#include "audio/graph/hxaudioprocess.h"

#include <QList>

class HxBusNode;
class HxPinNode;

// The process that serves one port of a media device. An output-port bus mixes the
// processes routed to the port; an input-port bus copies the device's pin buffers into its
// own channels. Made by the device on the GUI thread; process() runs on the audio thread.
class HxAudioBus : public HxAudioProcess
{
    Q_OBJECT

public:
    HxAudioBus(HxMediaDevice *device, HxAudioProcess *parent, HxBusNode *port,
               HxObject *owner = nullptr);
    ~HxAudioBus() override;

    bool process() override;
    // Mono, Stereo, 5.1, 7.1 or 16 channels by the pin count; other counts keep the type.
    void adaptBusType() override;

    // 1 input, 2 output.
    int mode() const { return m_mode; }
    HxAudioProcess *parentProcess() const { return m_parent; }
    const QList<HxPinNode *> &pins() const { return m_pins; }

private:
    QList<HxPinNode *> m_pins;
    HxAudioProcess *m_parent = nullptr;
    int m_mode = 0;
};
