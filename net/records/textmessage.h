#pragma once

#include <QByteArray>
#include <QString>

// Media type 11: the media connection's control and handshake texts, NUL-terminated after
// the six-byte head.
namespace TextMessage {

inline constexpr int HeadSize = 6;
inline constexpr int MaxTextBytes = 16382;
inline constexpr int MinPacket = HeadSize + 1;
inline constexpr int MaxPacket = 16390;

// The packet for text written as Latin-1 ("?" for characters above 255); empty when the
// text is empty or longer than 16,382 bytes.
QByteArray build(const QString &text);
// The text of a received packet of size bytes: its length field must be 7 to 16,390, no
// more than size, and end on a NUL; the bytes from offset 6 to the first NUL are read as
// UTF-8. Anything else reads as an empty text.
QString read(const char *data, qint64 size);

} // namespace TextMessage
