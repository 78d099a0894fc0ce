#pragma once

#include <QByteArray>
#include <QString>

class HxUdpBaseSocket;

// What a socket hands its datagrams to, and the sink for the network layer's log lines.
class IBaseSocketReceiver
{
public:
    virtual ~IBaseSocketReceiver() = default;

    // Called on the thread of socket; the datagram is valid during the call.
    virtual void receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *socket) = 0;
    // Any thread. One log line of the network layer.
    virtual void logSocketMessage(const QString &text) = 0;
};
