/*
 * Cuts incoming bytes into packet records, feeds the first three to libvorbis as codec headers and
 * turns later ones into PCM for the receiver. A record may be spread over several decode calls;
 * its start waits in m_reassembly, and m_fill counts the bytes held. When a record is refused as a
 * header, the copies stored through makeHeaders are tried instead; they outlast close and open.
 * One non-recursive mutex guards the state and is held while the receiver's callbacks run, so a
 * callback must not call a method that locks it.
 */
#include "net/codecs/hxvorbisdecoder.h"

#include "net/codecs/hxvorbisencoder.h"
#include "net/codecs/iaudiodecoderpacketreceiver.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

HxVorbisDecoder::~HxVorbisDecoder()
{
    close();
}

bool HxVorbisDecoder::open()
{
    QMutexLocker locker(&m_mutex);
    // A decoder that is already open keeps its headers and its half-received record; a fresh start
    // needs close first.
    if (!m_open) {
        vorbis_info_init(&m_info);
        vorbis_comment_init(&m_comment);
        m_headersFed = 0;
        m_fill = 0;
        m_lastPacketNumber = 0;
        m_open = true;
    }
    return true;
}

void HxVorbisDecoder::close()
{
    QMutexLocker locker(&m_mutex);
    if (!m_open) {
        m_ready = false;
        return;
    }
    m_open = false;
    // Block and DSP state exist only once the third header was accepted. They are cleared before
    // the info, which the DSP state points to.
    if (m_ready) {
        vorbis_block_clear(&m_block);
        vorbis_dsp_clear(&m_dsp);
        m_block = vorbis_block{};
        m_dsp = vorbis_dsp_state{};
    }
    m_ready = false;
    // Info and comment own memory from open() on, whether or not a header arrived.
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
    m_comment = vorbis_comment{};
    m_info = vorbis_info{};
    m_headersFed = 0;
    m_fill = 0;
}

bool HxVorbisDecoder::isReady() const
{
    QMutexLocker locker(&m_mutex);
    return m_ready;
}

int HxVorbisDecoder::storedHeaderCount() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_storedHeaders.size());
}

void HxVorbisDecoder::decode(const char *data, int length, int position,
                             IAudioDecoderPacketReceiver *receiver)
{
    QMutexLocker locker(&m_mutex);
    if (!m_open || !receiver || !data || length <= 0)
        return;
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    int left = length;
    // Unsigned, so that advancing past the top of the range wraps instead of overflowing.
    auto at = std::uint32_t(position);

    if (m_fill > 0) {
        // The length field itself may have been split: complete it first.
        if (m_fill < 4) {
            // With 3 bytes held and 10 arriving, 1 completes the length field and 9 remain for the
            // rest.
            const int take = std::min(4 - m_fill, left);
            std::memcpy(m_reassembly.data() + m_fill, in, std::size_t(take));
            m_fill += take;
            in += take;
            left -= take;
            if (m_fill < 4)
                return;
        }
        const std::int32_t packetLength = VorbisPacketRecord::peekLength(m_reassembly.data());
        // The length decides how much is copied below, so a bad one discards the held bytes and
        // the rest of this call's data.
        if (!VorbisPacketRecord::isValidLength(packetLength)) {
            m_fill = 0;
            return;
        }
        const int total = VorbisPacketRecord::HeaderSize + packetLength;
        // Takes no more than the record still lacks; what follows it is left for the loop below.
        const int take = std::min(total - m_fill, left);
        std::memcpy(m_reassembly.data() + m_fill, in, std::size_t(take));
        m_fill += take;
        in += take;
        left -= take;
        if (m_fill < total)
            return;
        // Only the count is reset. The bytes stay in m_reassembly and are read from there by
        // handleRecord.
        m_fill = 0;
        if (handleRecord(m_reassembly.data(), total, &at, receiver) == Outcome::Rejected)
            return;
    }

    while (left > 0) {
        // One to three bytes cannot give a length yet, so they wait for the next call.
        if (left < 4) {
            std::memcpy(m_reassembly.data(), in, std::size_t(left));
            m_fill = left;
            return;
        }
        const std::int32_t packetLength = VorbisPacketRecord::peekLength(in);
        if (!VorbisPacketRecord::isValidLength(packetLength))
            return; // the rest cannot be framed
        const int total = VorbisPacketRecord::HeaderSize + packetLength;
        if (left < total) {
            // A record never exceeds the buffer, so the tail always fits.
            std::memcpy(m_reassembly.data(), in, std::size_t(left));
            m_fill = left;
            return;
        }
        if (handleRecord(in, total, &at, receiver) == Outcome::Rejected)
            return;
        in += total;
        left -= total;
    }
}

HxVorbisDecoder::Outcome HxVorbisDecoder::handleRecord(const unsigned char *record, int length,
                                                       std::uint32_t *position,
                                                       IAudioDecoderPacketReceiver *receiver)
{
    VorbisPacketRecord head;
    if (VorbisPacketRecord::readHeader(record, length, &head) != VorbisPacketRecord::ReadStatus::Ok
        || VorbisPacketRecord::HeaderSize + head.length != length)
        return Outcome::Rejected;

    // The same number again is accepted as well as the next one: after 7, both 7 and 8 pass and 9
    // reports a gap. The record is processed either way. A last number of 0 or -1 turns the check
    // off.
    if (m_headersFed > 0 && m_lastPacketNumber > 0 && head.packetNumber != m_lastPacketNumber + 1
        && head.packetNumber != m_lastPacketNumber)
        receiver->audioError(IAudioDecoderPacketReceiver::PacketGap);
    m_lastPacketNumber = head.packetNumber;

    if (m_ready) {
        synthesise(record, position, receiver);
        return Outcome::Accepted;
    }
    if (feedHeader(record))
        return Outcome::Accepted;
    // Not a header in sequence: start the headers again, from the stored copies when there
    // are three. Whatever else came with this record belongs to the rejected stream.
    m_fill = 0;
    restartHeaders();
    // Success leaves the decoder ready, so the next call's records are decoded as audio although
    // this one ends as rejected. On failure the copies are dropped, so that they are not tried
    // again for later records.
    if (m_storedHeaders.size() == 3 && !feedStoredHeaders()) {
        m_storedHeaders.clear();
        restartHeaders();
    }
    return Outcome::Rejected;
}

void HxVorbisDecoder::restartHeaders()
{
    // A partly filled info would refuse a fresh identification header.
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    m_headersFed = 0;
}

bool HxVorbisDecoder::feedStoredHeaders()
{
    // The order counts: libvorbis takes identification, comment and setup in turn, which is how
    // the encoder emitted them.
    for (const std::vector<unsigned char> &stored : m_storedHeaders) {
        if (!feedHeader(stored.data()))
            return false;
    }
    return m_ready;
}

// Builds a view, not a copy: the packet points into record, which must stay in place while the
// packet is used. The cast is there because ogg_packet holds a non-const pointer.
ogg_packet HxVorbisDecoder::packetOf(const unsigned char *record)
{
    VorbisPacketRecord head;
    VorbisPacketRecord::readHeader(record, VorbisPacketRecord::HeaderSize, &head);
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char *>(record + VorbisPacketRecord::HeaderSize);
    packet.bytes = head.length;
    packet.b_o_s = head.beginOfStream;
    packet.e_o_s = head.endOfStream;
    packet.granulepos = head.granulePosition;
    packet.packetno = head.packetNumber;
    return packet;
}

bool HxVorbisDecoder::feedHeader(const unsigned char *record)
{
    ogg_packet packet = packetOf(record);
    if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) {
        // m_info may be partly filled by now, so restartHeaders has to run before another header
        // is fed.
        m_headersFed = 0;
        return false;
    }
    // The first and second header only wait for the rest; the DSP state can be built once the
    // third has completed m_info.
    if (++m_headersFed < 3)
        return true;
    vorbis_synthesis_init(&m_dsp, &m_info);
    vorbis_block_init(&m_dsp, &m_block);
    m_ready = true;
    // Replaces the number handleRecord has just stored, so the first audio packet may carry any
    // number without a gap report.
    m_lastPacketNumber = -1;
    return true;
}

void HxVorbisDecoder::synthesise(const unsigned char *record, std::uint32_t *position,
                                 IAudioDecoderPacketReceiver *receiver)
{
    ogg_packet packet = packetOf(record);
    if (vorbis_synthesis(&m_block, &packet) != 0)
        return;
    vorbis_synthesis_blockin(&m_dsp, &m_block);
    float **pcm = nullptr;
    int frames = 0;
    // A packet may yield no frames, as the first audio packet does because it only primes the
    // overlap. Starting at position 1000, runs of 576 and 128 frames are reported at 1000 and
    // 1576, and the next packet starts at 1704.
    while ((frames = vorbis_synthesis_pcmout(&m_dsp, &pcm)) > 0) {
        receiver->audioDecoded(pcm, m_info.channels, frames, *position);
        *position += std::uint32_t(frames);
        // Marks the frames as consumed; without it pcmout would offer the same ones again and the
        // loop would not end.
        vorbis_synthesis_read(&m_dsp, frames);
    }
}

// Runs a short-lived encoder whose open emits the headers into receiveEncodedAudio on this thread
// before it returns. If the encoder refuses the settings, no copies are stored and
// storedHeaderCount gives 0.
void HxVorbisDecoder::makeHeaders(int channels, double sampleRate, int bitrate, bool streamFlag)
{
    {
        QMutexLocker locker(&m_mutex);
        m_storedHeaders.clear();
    }
    // The encoder calls back receiveEncodedAudio, which takes the mutex itself.
    HxVorbisEncoder encoder;
    encoder.open(this, channels, sampleRate, bitrate, streamFlag);
    encoder.close();
}

void HxVorbisDecoder::receiveEncodedAudio(const unsigned char *record, int length, std::int64_t,
                                          int, int kind, bool)
{
    if (kind != CodecHeader || !record || length < VorbisPacketRecord::HeaderSize
        || length > VorbisPacketRecord::MaxRecordBytes)
        return;
    QMutexLocker locker(&m_mutex);
    // handleRecord uses the copies only when there are exactly three, so further headers are
    // ignored.
    if (m_storedHeaders.size() >= 3)
        return;
    // Copied because the encoder reuses its record buffer for the next packet.
    m_storedHeaders.emplace_back(record, record + length);
}
