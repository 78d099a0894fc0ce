/*
 * Turns a BrokerPacket into the fixed datagram exchanged with the broker and back, and supplies
 * the log texts for packet types, failed checks and addresses. toBytes() and read() mirror each
 * other offset by offset, so a field moved in one has to move in the other. Both leave the first
 * bytes to DatagramHeader and pass the two texts through writeText() and readText(), which keep to
 * their 64-byte fields.
 */
#include "net/broker/brokerpacket.h"

#include "net/datagram/datagramheader.h"
#include "net/datagram/wirebytes.h"

#include <cstring>

using namespace WireBytes;

namespace {

// A text of 64 characters or more would not fit with its NUL; the broker has always been
// sent the first 39 characters of such a text, and peers rely on that.
constexpr int LongTextCut = 39;

// Expects a zeroed field: no terminator is copied, so the NUL after the text comes from the zero
// fill in toBytes(). A text of 63 characters is copied whole and leaves the last byte as NUL; one
// of 64 shrinks to 39.
void writeText(char *field, const QString &text)
{
    if (text.isEmpty())
        return;
    const QString kept = text.size() >= BrokerPacket::TextSize ? text.left(LongTextCut) : text;
    const QByteArray bytes = kept.toLatin1();
    std::memcpy(field, bytes.constData(), size_t(qMin(bytes.size(), BrokerPacket::TextSize - 1)));
}

QString readText(const char *field)
{
    // A field without a NUL yields all 64 characters, so a sender that fills it completely cannot
    // cause a read beyond it.
    const void *end = std::memchr(field, 0, BrokerPacket::TextSize);
    const int length = end ? int(static_cast<const char *>(end) - field) : BrokerPacket::TextSize;
    return QString::fromLatin1(field, length);
}

} // namespace

// The numbers match BrokerPacketType, so a new enumerator needs its case here too. The parameter
// is an int, and values outside the enum reach the default: 13 gives "unknown type: 13".
QString brokerPacketTypeName(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("invalid");
    case 1:
        return QStringLiteral("register");
    case 2:
        return QStringLiteral("start");
    case 3:
        return QStringLiteral("session ID");
    case 4:
        return QStringLiteral("established");
    case 5:
        return QStringLiteral("no connection");
    case 6:
        return QStringLiteral("end session");
    case 7:
        return QStringLiteral("keep alive");
    case 8:
        return QStringLiteral("unregister");
    case 9:
        return QStringLiteral("monitor");
    case 10:
        return QStringLiteral("report");
    case 11:
        return QStringLiteral("relay registration");
    case 12:
        return QStringLiteral("relay unregister");
    case 127:
        return QStringLiteral("ok");
    case 128:
        return QStringLiteral("not registered");
    case 129:
        return QStringLiteral("already in session");
    case 130:
        return QStringLiteral("self connect");
    case 131:
        return QStringLiteral("not authorized");
    case 132:
        return QStringLiteral("timeout");
    case 133:
        return QStringLiteral("session not found");
    case 134:
        return QStringLiteral("can't send");
    case 135:
        return QStringLiteral("target is master");
    case 136:
        return QStringLiteral("unexpected reply");
    case 137:
        return QStringLiteral("socket error");
    default:
        return QStringLiteral("unknown type: %1").arg(type);
    }
}

QByteArray BrokerPacket::toBytes() const
{
    char out[Size] = {};
    DatagramHeader head;
    head.flags = DatagramHeader::ConnectionMessage | DatagramHeader::LastFragment;
    head.length = Size;
    head.echo = echo;
    head.write(out);
    putU8(out, 20, hasPassword ? PasswordOption : 0);
    putU8(out, 21, origin);
    putU8(out, 22, type);
    putU8(out, 23, answeredType);
    putU16(out, 24, publicPort);
    putU16(out, 26, port);
    putU32(out, 28, ipv4);
    writeText(out + NameOffset, name);
    writeText(out + TextOffset, text);
    return QByteArray(out, Size);
}

BrokerPacket::Check BrokerPacket::read(const char *data, qint64 size, BrokerPacket *out)
{
    DatagramHeader head;
    switch (DatagramHeader::read(data, size, &head)) {
    case DatagramHeader::Check::BadSize:
        return Check::BadSize;
    case DatagramHeader::Check::BadHead:
        return Check::BadIntegrity;
    case DatagramHeader::Check::Ok:
        break;
    }
    // The flag is tested before the size, so a well-formed 100-byte datagram without it reports
    // NotConnectionPacket rather than WrongPacketSize.
    if (!(head.flags & DatagramHeader::ConnectionMessage))
        return Check::NotConnectionPacket;
    if (size != Size)
        return Check::WrongPacketSize;
    // From here the size is exactly 192, which keeps the offsets below in bounds, the last text
    // ending at 128 + 64. A null out asks for the check alone, and a failed check leaves out
    // untouched.
    if (out) {
        out->echo = head.echo;
        out->hasPassword = getU8(data, 20) & PasswordOption;
        out->origin = getU8(data, 21);
        out->type = getU8(data, 22);
        out->answeredType = getU8(data, 23);
        out->publicPort = getU16(data, 24);
        out->port = getU16(data, 26);
        out->ipv4 = getU32(data, 28);
        out->name = readText(data + NameOffset);
        out->text = readText(data + TextOffset);
    }
    return Check::Ok;
}

QString BrokerPacket::checkText(Check check)
{
    switch (check) {
    case Check::Ok:
        return QString();
    case Check::BadSize:
        return QStringLiteral("Data size error reply connection server");
    case Check::BadIntegrity:
        return QStringLiteral("Data integrity error reply connection server");
    case Check::NotConnectionPacket:
        return QStringLiteral("Not a connection packet error reply connection server %1:%2");
    case Check::WrongPacketSize:
        return QStringLiteral("Wrong connection packet size reply connection server");
    }
    return QString();
}

QString BrokerPacket::ipv4Text(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}
