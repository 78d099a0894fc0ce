#pragma once

#include <QString>

class HxHostAddress;
struct MediaPacketHeader;

// How the media connection reports to its owner: every received packet that is not a
// control text, and every connection event.
class IHxMediaPacketReceiver
{
public:
    virtual ~IHxMediaPacketReceiver() = default;

    // Socket thread, inside the datagram server's receive lock. data holds the whole packet
    // (header.length bytes, already checked); both are valid only during the call.
    virtual void receivePacket(const MediaPacketHeader &header, const char *data,
                               const HxHostAddress &sender)
        = 0;
    // The receive side's own error report; the media connection never calls it.
    virtual void audioError(int code) { (void)code; }
    // Socket thread. Asked before a peer's first "hello" is answered.
    virtual bool acceptPeer(const HxHostAddress &peer)
    {
        (void)peer;
        return true;
    }
    // Socket thread, when the handshake completes.
    virtual void peerConnected() {}
    // GUI thread (the connection's timer), when a connection that was up ends.
    virtual void peerDisconnected() {}
    // Reported by the receive side; the media connection never calls it.
    virtual void remoteSampleRate(double rate) { (void)rate; }
    // Socket thread. A text for the user.
    virtual void showMessage(const QString &text) { (void)text; }
};
