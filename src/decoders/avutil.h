// Small RAII holders for FFmpeg objects used by the decoders.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace zv {

struct AVFrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AVPacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AVCodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AVParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

using FramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, AVParserDeleter>;

// Times inside the graph are 100-ns units; the decoders run libavcodec on the same time base,
// so packet and frame time stamps need no conversion (and the graph's invalid time, the
// minimum int64, is libavcodec's AV_NOPTS_VALUE).
inline constexpr AVRational kGraphTimeBase{1, 10000000};

// libavcodec's parsers and decoders read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end
// of their input. Media samples have no such margin, so every payload is copied into this
// buffer first, with the margin zeroed.
class PaddedCopy {
  public:
    const uint8_t* Set(const uint8_t* p, size_t n) {
        if (buf_.size() < n + AV_INPUT_BUFFER_PADDING_SIZE)
            buf_.resize(n + AV_INPUT_BUFFER_PADDING_SIZE);
        if (n) std::memcpy(buf_.data(), p, n);
        std::memset(buf_.data() + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        return buf_.data();
    }

  private:
    std::vector<uint8_t> buf_;
};

}  // namespace zv
