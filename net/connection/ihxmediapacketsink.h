#pragma once

#include <QString>
#include <QtGlobal>

// Where the media senders (audio transmitter, video packet builder) put what they produce:
// the media connection, which queues the packets for its send thread and reports statuses
// to the peer.
class IHxMediaPacketSink
{
public:
    virtual ~IHxMediaPacketSink() = default;

    // Sender's thread. Copies the packet; the bytes are valid only during the call.
    virtual void queuePacket(const char *packet, int length) = 0;
    // Any thread, the audio thread included: must neither block nor allocate.
    virtual void sendStatusReport(quint32 category, quint32 code, quint32 value) = 0;
    // Sender's thread, never the audio thread. A line for the connection's log.
    virtual void logMessage(const QString &text) = 0;
    // Sender's thread, never the audio thread. A text for the person at the window; the
    // sender says each thing once.
    virtual void showMessage(const QString &text) { (void)text; }
};
