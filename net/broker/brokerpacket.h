#pragma once

#include <QByteArray>
#include <QString>

// Packet types and reply codes spoken with the connection broker and the relay (byte 22).
enum class BrokerPacketType : quint8 {
    Invalid = 0,
    Register = 1,
    Start = 2,
    SessionId = 3,
    Established = 4,
    NoConnection = 5,
    EndSession = 6,
    KeepAlive = 7,
    Unregister = 8,
    Monitor = 9,
    Report = 10,
    RelayRegistration = 11,
    RelayUnregister = 12,
    Ok = 127,
    NotRegistered = 128,
    AlreadyInSession = 129,
    SelfConnect = 130,
    NotAuthorized = 131,
    Timeout = 132,
    SessionNotFound = 133,
    CantSend = 134,
    TargetIsMaster = 135,
    UnexpectedReply = 136,
    SocketError = 137,
};

// The log text of a packet type; "unknown type: %1" with the number for any other value.
QString brokerPacketTypeName(int type);

// The fixed 192-byte broker datagram: a DatagramHeader marked as connection message, the
// fields below, and two 64-byte Latin-1 texts.
struct BrokerPacket
{
    enum class Check {
        Ok,
        BadSize,             // under 16 or over 512 bytes
        BadIntegrity,        // wrong marker or a length field that differs from the size
        NotConnectionPacket, // flag 0x08 missing
        WrongPacketSize,     // not 192 bytes
    };

    static constexpr int Size = 192;
    static constexpr int TextSize = 64;
    static constexpr int NameOffset = 64;
    static constexpr int TextOffset = 128;
    static constexpr quint8 PasswordOption = 0x01;

    quint32 echo = 0;
    bool hasPassword = false;
    quint8 origin = 1; // byte 21: 1 in every packet this client sends
    quint8 type = 0;
    quint8 answeredType = 0;
    quint16 publicPort = 0; // session-ID reply: the studio's public port
    quint16 port = 0;       // requests: the local port; session-ID reply: the studio's private port
    quint32 ipv4 = 0;       // session-ID reply: first octet in the most significant byte
    QString name;
    QString text;

    // The 192 bytes of the packet.
    QByteArray toBytes() const;
    // Checks a received datagram in the broker client's order and reads its fields; the
    // texts are read within their 64 bytes, up to the first NUL.
    static Check read(const char *data, qint64 size, BrokerPacket *out);
    // The client's log text for a failed check ("%1:%2" in NotConnectionPacket stands for
    // the sender's host and port); empty for Ok.
    static QString checkText(Check check);
    // Dotted text of an address held first octet high ("192.168.0.1" for 0xC0A80001).
    static QString ipv4Text(quint32 address);
};
