#pragma once

class HxHostAddress;

// The receiver of reassembled messages and of the datagram layer's error codes.
class IUdpDataReader
{
public:
    virtual ~IUdpDataReader() = default;

    // Socket thread, inside the datagram server's receive lock. data is valid only during
    // the call.
    virtual void receiveMessage(const char *data, int length, const HxHostAddress &sender) = 0;
    // Socket thread (receive errors) or send thread (send errors).
    virtual void receiveError(int code) = 0;
    virtual void sendError(int code) = 0;
};
