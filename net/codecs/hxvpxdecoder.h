#pragma once

#include "net/codecs/hxvideodecoder.h"

#include <vpx/vpx_decoder.h>

// VP8 decoder, decoding on the calling thread. Pictures larger than MaxSide on either side
// are refused before the codec allocates for them.
class HxVpxDecoder : public HxVideoDecoder
{
public:
    static constexpr int DecodeError = 101;
    static constexpr int MaxSide = 4096;
    // Frame tag (3 bytes), start code (3 bytes), width and height (2 bytes each).
    static constexpr int KeyFrameHeadSize = 10;

    enum class FrameHead { KeyFrame, InterFrame, Malformed };
    // Any thread. Reads the head of one VP8 frame without decoding it. A key frame gives the
    // picture size it states (14 bits each, scale bits dropped); an inter frame states none.
    // Malformed: empty, or a key frame too short for its head or without the start code.
    static FrameHead readFrameHead(const char *data, int size, int *width, int *height);
    // Any thread. True for an inter frame, and for a key frame that states exactly width x
    // height within MaxSide: a frame that would decode to another size than its packet says
    // is refused before the codec allocates for it.
    static bool fitsPictureSize(const char *data, int size, int width, int height);

    HxVpxDecoder() = default;
    ~HxVpxDecoder() override;
    Q_DISABLE_COPY_MOVE(HxVpxDecoder)

    bool open() override;
    void close() override;
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    // position is not used.
    void decode(const char *data, int size, int position,
                IVideoDecoderPacketReceiver *receiver) override;

private:
    vpx_codec_ctx_t m_codec{};
    bool m_initialised = false;
    int m_width = 0;
    int m_height = 0;
};
