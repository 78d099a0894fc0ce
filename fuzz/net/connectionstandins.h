#pragma once

// Stand-ins the fuzz targets of the media connection share.
#include "net/connection/ihxmediapacketreceiver.h"

#include <QEvent>
#include <QObject>

// Holds back the timer events of the objects it filters: their steps would follow the wall
// clock, and an input would find what the time it ran at allowed.
class TimerBlock : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Timer; }
};

// Takes the packets the connection hands on to its owner and does nothing with them.
class SilentOwner : public IHxMediaPacketReceiver
{
public:
    void receivePacket(const MediaPacketHeader &, const char *, const HxHostAddress &) override {}
};
