/*
 * Converts a stream report to and from its fixed 32-byte record; both directions share the same
 * offsets, and toBytes sets type and length itself.
 */
#include "net/records/statusreport.h"

#include "net/datagram/wirebytes.h"

using namespace WireBytes;

QByteArray StatusReport::toBytes() const
{
    // Bytes 6, 7 and 28 to 31 have no field and go out as these zeros.
    char out[Size] = {};
    MediaPacketHeader head = header;
    head.type = quint8(MediaPacketType::StatusReport);
    head.length = Size;
    head.write(out);
    putF64(out, 8, extra);
    putU32(out, 16, value);
    putU32(out, 20, category);
    putU32(out, 24, code);
    return QByteArray(out, Size);
}

bool StatusReport::read(const char *data, qint64 length, StatusReport *out)
{
    if (!data || length < Size)
        return false;
    out->header = MediaPacketHeader::read(data);
    out->extra = getF64(data, 8);
    out->value = getU32(data, 16);
    out->category = getU32(data, 20);
    out->code = getU32(data, 24);
    return true;
}
