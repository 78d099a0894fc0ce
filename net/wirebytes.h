/*
 * Puts integers and doubles into byte buffers, lowest byte first, and takes them out again by
 * shifting. No function checks the offset, so the caller must make sure the whole field lies
 * inside the buffer.
 */
#pragma once

#include <QtGlobal>

#include <cstring>

// Little-endian field access for the wire records; every record reads and writes its
// fields one by one through these, whatever the host's byte order.
namespace WireBytes {

inline void putU8(char *out, int offset, quint8 value)
{
    out[offset] = char(value);
}

inline void putU16(char *out, int offset, quint16 value)
{
    out[offset] = char(value & 0xFF);
    out[offset + 1] = char(value >> 8);
}

inline void putU32(char *out, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = char((value >> (8 * i)) & 0xFF);
}

inline void putF64(char *out, int offset, double value)
{
    // The double travels as its 64 bits; memcpy copies them without breaking the aliasing rules.
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out[offset + i] = char((bits >> (8 * i)) & 0xFF);
}

inline quint8 getU8(const char *in, int offset)
{
    return quint8(in[offset]);
}

inline quint16 getU16(const char *in, int offset)
{
    // The quint8 casts matter where char is signed: a byte of 0xFF would otherwise widen to -1 and
    // set the upper bits too.
    return quint16(quint8(in[offset]) | (quint16(quint8(in[offset + 1])) << 8));
}

inline quint32 getU32(const char *in, int offset)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(in[offset + i]);
    return value;
}

inline double getF64(const char *in, int offset)
{
    quint64 bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | quint8(in[offset + i]);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace WireBytes
