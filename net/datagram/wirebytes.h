#pragma once

#include <QtEndian>
#include <QtGlobal>

#include <cstring>

// Little-endian field access for the wire records; every record reads and writes its
// fields one by one through these, whatever the host's byte order. Offsets need no
// alignment.
namespace WireBytes {

inline void putU8(char *out, int offset, quint8 value)
{
    out[offset] = char(value);
}

inline void putU16(char *out, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, out + offset);
}

inline void putU32(char *out, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, out + offset);
}

inline void putF64(char *out, int offset, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian<quint64>(bits, out + offset);
}

inline quint8 getU8(const char *in, int offset)
{
    return quint8(in[offset]);
}

inline quint16 getU16(const char *in, int offset)
{
    return qFromLittleEndian<quint16>(in + offset);
}

inline quint32 getU32(const char *in, int offset)
{
    return qFromLittleEndian<quint32>(in + offset);
}

inline double getF64(const char *in, int offset)
{
    const quint64 bits = qFromLittleEndian<quint64>(in + offset);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace WireBytes
