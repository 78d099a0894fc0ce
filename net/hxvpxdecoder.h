#pragma once

#include "net/hxvideodecoder.h"

#include <vpx/vpx_decoder.h>

// VP8 decoder, decoding on the calling thread. Pictures larger than MaxSide on either side
// are refused before the codec allocates for them.
class HxVpxDecoder : public HxVideoDecoder
{
public:
    static constexpr int DecodeError = 101;
    static constexpr int MaxSide = 4096;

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
