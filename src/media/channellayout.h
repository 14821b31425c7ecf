// ChannelLayout: an AVChannelLayout that owns what it holds (a custom layout's map), released
// however the scope is left. Header-only; its users link libavutil themselves.
#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace zv {

class ChannelLayout {
  public:
    ChannelLayout() = default;
    // The default layout of `channels` channels (native order when FFmpeg knows one).
    explicit ChannelLayout(int channels) { av_channel_layout_default(&layout_, channels); }
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;

    // Back to no layout (0 channels).
    void Reset() { av_channel_layout_uninit(&layout_); }
    // Replaces the layout by a copy of `other`; 0 or a negative FFmpeg error.
    int CopyFrom(const AVChannelLayout& other) {
        av_channel_layout_uninit(&layout_);
        return av_channel_layout_copy(&layout_, &other);
    }

    const AVChannelLayout* get() const { return &layout_; }
    AVChannelLayout* get() { return &layout_; }
    int Channels() const { return layout_.nb_channels; }

  private:
    AVChannelLayout layout_{};
};

}  // namespace zv
