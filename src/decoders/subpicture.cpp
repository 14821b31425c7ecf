/*
 * Decodes DVD subpicture units with libavcodec and places them on a time line from which the video
 * path picks the one to blend into each YV12 picture. Decode feeds the stream through a parser
 * that reassembles units, decodes each finished unit, and Convert turns its bitmap and ARGB
 * palette into per-pixel studio-range luma, chroma and opacity. SubpictureTimeline keeps the
 * subpictures ordered by start and trims their stops so they never overlap; At then picks one and
 * BlendSubpicture mixes it in. The title palette is handed to libavcodec as an option when the
 * codec opens, so a palette change reopens the decoder.
 */
#include "decoders/subpicture.h"

#include <algorithm>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

namespace zv {

namespace {

// Adding 0.5 and then truncating rounds to the nearest value, and the clamp keeps out-of-gamut
// results within 0..255; for example 254.9 becomes 255 and -3.2 becomes 0.
uint8_t Clip8(double v) {
    return uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
}

}  // namespace

uint32_t YCrCbToRgb(uint32_t ycrcb) {
    // Offsets take out the studio-range bias: luma 16 is black and chroma 128 is neutral, so
    // 0x00108080 gives black (0x000000) and 0x00EB8080 gives 1.164 * 219 = 254.9, rounded to 255
    // in each channel.
    const double y = double((ycrcb >> 16) & 0xFF) - 16;
    const double cr = double((ycrcb >> 8) & 0xFF) - 128;
    const double cb = double(ycrcb & 0xFF) - 128;
    const uint8_t r = Clip8(1.164 * y + 1.596 * cr);
    const uint8_t g = Clip8(1.164 * y - 0.813 * cr - 0.391 * cb);
    const uint8_t b = Clip8(1.164 * y + 2.018 * cb);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void RgbToYCbCr(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& cb, uint8_t& cr) {
    y = Clip8(16 + 0.257 * r + 0.504 * g + 0.098 * b);
    cb = Clip8(128 - 0.148 * r - 0.291 * g + 0.439 * b);
    cr = Clip8(128 + 0.439 * r - 0.368 * g - 0.071 * b);
}

HRESULT SubpictureDecoder::Open() {
    // Close drops any open codec, and the later Reopen reads the palette kept in palette_, so a
    // palette set before Open still applies.
    Close();
    return Reopen();
}

void SubpictureDecoder::Close() {
    parser_.reset();
    ctx_.reset();
    pkt_.reset();
}

// The packet is kept across reopens and only the parser and codec context are rebuilt; any failure
// frees all three, so IsOpen is false afterwards.
HRESULT SubpictureDecoder::Reopen() {
    parser_.reset();
    ctx_.reset();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!codec) return E_FAIL;
    ctx_.reset(avcodec_alloc_context3(codec));
    if (!pkt_) pkt_.reset(av_packet_alloc());
    parser_.reset(av_parser_init(AV_CODEC_ID_DVD_SUBTITLE));
    if (!ctx_ || !pkt_ || !parser_) {
        Close();
        return E_OUTOFMEMORY;
    }
    // Time stamps are given to the parser and codec in the graph's time base, so a unit's pts
    // stays in REFERENCE_TIME units.
    ctx_->pkt_timebase = kGraphTimeBase;
    AVDictionary* opts = nullptr;
    // The palette is passed to libavcodec as its "palette" option: sixteen 6-digit RGB hex entries
    // joined by commas, each converted from the disc's YCrCb. Without one, libavcodec picks the
    // colours itself.
    if (hasPalette_) {
        std::string list;
        for (size_t i = 0; i < palette_.size(); ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%06x", YCrCbToRgb(palette_[i]));
            if (i) list += ',';
            list += hex;
        }
        av_dict_set(&opts, "palette", list.c_str(), 0);
    }
    const int err = avcodec_open2(ctx_.get(), codec, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        Close();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT SubpictureDecoder::SetPalette(const DvdPalette& palette) {
    // A palette equal to the one already in use on an open decoder costs nothing. When the decoder
    // is not open, the palette is only stored for the next Open.
    if (hasPalette_ && palette == palette_ && ctx_) return S_OK;
    palette_ = palette;
    hasPalette_ = true;
    return ctx_ ? Reopen() : S_OK;
}

void SubpictureDecoder::Flush() {
    if (!ctx_) return;
    // A fresh parser drops any partly reassembled unit, so after a seek the next unit's first
    // piece starts a new one.
    parser_.reset(av_parser_init(AV_CODEC_ID_DVD_SUBTITLE));
    avcodec_flush_buffers(ctx_.get());
}

HRESULT SubpictureDecoder::Decode(const uint8_t* data, size_t size, REFERENCE_TIME start,
                                  std::vector<Subpicture>& out) {
    if (!ctx_ || !parser_) return E_UNEXPECTED;
    // From here on, parsing reads the copy that padded_ returns, not the caller's buffer.
    data = padded_.Set(data, size);
    while (size > 0) {
        uint8_t* unit = nullptr;
        int unitSize = 0;
        // The parser takes an int length, so a larger payload is fed in pieces of at most
        // INT32_MAX bytes.
        const int chunk = size > size_t(INT32_MAX) ? INT32_MAX : int(size);
        const int used = av_parser_parse2(parser_.get(), ctx_.get(), &unit, &unitSize, data, chunk,
                                          start, AV_NOPTS_VALUE, 0);
        if (used < 0) return E_FAIL;
        data += used;
        size -= size_t(used);
        // Only the first piece carries the caller's time stamp; later pieces of the same payload
        // pass none, so they do not restamp the unit the parser is building.
        start = INVALID_TIME;
        if (unitSize > 0) {
            pkt_->data = unit;
            pkt_->size = unitSize;
            pkt_->pts = parser_->pts;
            const REFERENCE_TIME pts = parser_->pts;
            AVSubtitle sub{};
            int got = 0;
            // A damaged unit is dropped; the next one decodes on its own.
            if (avcodec_decode_subtitle2(ctx_.get(), &sub, &got, pkt_.get()) >= 0 && got) {
                Convert(sub, pts, out);
                avsubtitle_free(&sub);
            }
        }
        // The loop stops when the parser neither consumed bytes nor finished a unit, so it cannot
        // spin on a stuck parser.
        if (used == 0 && unitSize == 0) break;
    }
    return S_OK;
}

void SubpictureDecoder::Convert(const AVSubtitle& sub, REFERENCE_TIME pts,
                                std::vector<Subpicture>& out) {
    if (pts == INVALID_TIME) return;  // a unit without a time cannot be placed
    Subpicture sp;
    // Display times are in milliseconds and graph time is in 100 ns units: a pts of 10,000,000
    // with start_display_time 500 gives a start of 15,000,000.
    sp.start = pts + REFERENCE_TIME(sub.start_display_time) * 10000;
    // ISO/IEC DVD subpictures end with a stop-display command; a unit without one stays up
    // until the next unit.
    if (sub.end_display_time > sub.start_display_time && sub.end_display_time < 0x7FFFFFFFu)
        sp.stop = pts + REFERENCE_TIME(sub.end_display_time) * 10000;
    // A unit whose rectangles are all skipped is still appended with no rectangles, which clears
    // the display from its start.
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1])
            continue;
        uint8_t py[256], pcb[256], pcr[256], pa[256];
        const auto* pal = reinterpret_cast<const uint32_t*>(r->data[1]);
        // The tables have 256 entries, so every 8-bit index in the bitmap finds an entry; indices
        // past nb_colors map to 0, which is fully transparent.
        const int colours = std::clamp(r->nb_colors, 0, 256);
        for (int c = 0; c < 256; ++c) {
            const uint32_t argb = c < colours ? pal[c] : 0;
            pa[c] = uint8_t(argb >> 24);
            RgbToYCbCr(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), py[c], pcb[c],
                       pcr[c]);
        }
        SubpictureRect rect;
        rect.x = r->x;
        rect.y = r->y;
        rect.w = r->w;
        rect.h = r->h;
        const size_t n = size_t(r->w) * size_t(r->h);
        rect.luma.resize(n);
        rect.cb.resize(n);
        rect.cr.resize(n);
        rect.alpha.resize(n);
        for (int yy = 0; yy < r->h; ++yy) {
            const uint8_t* row = r->data[0] + size_t(yy) * r->linesize[0];
            for (int xx = 0; xx < r->w; ++xx) {
                const uint8_t c = row[xx];
                const size_t k = size_t(yy) * r->w + xx;
                rect.luma[k] = py[c];
                rect.cb[k] = pcb[c];
                rect.cr[k] = pcr[c];
                rect.alpha[k] = pa[c];
            }
        }
        sp.rects.push_back(std::move(rect));
    }
    out.push_back(std::move(sp));
}

void SubpictureTimeline::Add(Subpicture&& sp) {
    // std::upper_bound finds the first entry starting after the new one. For starts {0 s, 5 s},
    // adding 3 s gives a position before 5 s.
    auto it = std::upper_bound(list_.begin(), list_.end(), sp.start,
                               [](REFERENCE_TIME t, const Subpicture& s) { return t < s.start; });
    // A unit with the same start replaces the earlier one.
    if (it != list_.begin() && std::prev(it)->start == sp.start) it = list_.erase(std::prev(it));
    // Every earlier entry still open at the new start is cut to end there, not only the one just
    // before. In the example, the 0 s entry with an open stop gets stop = 3 s.
    for (auto p = list_.begin(); p != it; ++p)
        if (p->stop == INVALID_TIME || p->stop > sp.start) p->stop = sp.start;
    // The new subpicture is cut to end where the next one starts, so in the example the 3 s entry
    // ends at 5 s at the latest. Together with the loop above, this keeps the entries free of
    // overlaps.
    if (it != list_.end() && (sp.stop == INVALID_TIME || sp.stop > it->start)) sp.stop = it->start;
    list_.insert(it, std::move(sp));
}

const Subpicture* SubpictureTimeline::At(REFERENCE_TIME t) const {
    // The scan goes from the latest start back to the first entry that has started. Because Add
    // cut every earlier entry's stop, that entry alone decides: if it has ended, nothing shows.
    for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
        if (it->start > t) continue;
        if (it->stop != INVALID_TIME && t >= it->stop) return nullptr;
        return it->rects.empty() ? nullptr : &*it;
    }
    return nullptr;
}

void SubpictureTimeline::DropBefore(REFERENCE_TIME t) {
    // Only entries with a known stop are dropped, and the scan stops at the first open-ended
    // entry, even if later entries have already ended.
    while (!list_.empty() && list_.front().stop != INVALID_TIME && list_.front().stop <= t)
        list_.pop_front();
}

void BlendSubpicture(const Subpicture& sp, uint8_t* y, int yStride, uint8_t* v, uint8_t* u,
                     int cStride, int w, int h) {
    for (const SubpictureRect& r : sp.rects) {
        // The rectangle is clipped to the picture, so negative positions or rectangles running
        // past the edge only draw their visible part.
        const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int x1 = std::min(r.x + r.w, w), y1 = std::min(r.y + r.h, h);
        if (x0 >= x1 || y0 >= y1) continue;
        for (int py = y0; py < y1; ++py) {
            uint8_t* row = y + size_t(py) * yStride;
            const size_t line = size_t(py - r.y) * r.w;
            for (int px = x0; px < x1; ++px) {
                const size_t k = line + size_t(px - r.x);
                const unsigned a = r.alpha[k];
                if (a == 0) continue;
                // Rounded blend on 0..255 opacity: a = 255 gives the subpicture's luma, and a =
                // 128 over luma 16 with subpicture luma 235 gives (30080 + 2032 + 127) / 255 =
                // 126.
                row[px] = uint8_t((r.luma[k] * a + row[px] * (255 - a) + 127) / 255);
            }
        }
        // Chroma: each sample covers 2 x 2 picture pixels; mix with the covered opacity.
        const int cw = w / 2, ch = h / 2;
        for (int cy = y0 / 2; cy < std::min((y1 + 1) / 2, ch); ++cy) {
            for (int cx = x0 / 2; cx < std::min((x1 + 1) / 2, cw); ++cx) {
                unsigned sumA = 0, sumCb = 0, sumCr = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        // Picture pixels outside the clipped rectangle add nothing to sumA, so at
                        // the rectangle's edge a chroma sample is mixed only in proportion to the
                        // covered part.
                        const int px = 2 * cx + dx, py = 2 * cy + dy;
                        if (px < x0 || px >= x1 || py < y0 || py >= y1) continue;
                        const size_t k = size_t(py - r.y) * r.w + size_t(px - r.x);
                        const unsigned a = r.alpha[k];
                        sumA += a;
                        sumCb += a * r.cb[k];
                        sumCr += a * r.cr[k];
                    }
                if (sumA == 0) continue;
                uint8_t& pv = v[size_t(cy) * cStride + cx];
                uint8_t& pu = u[size_t(cy) * cStride + cx];
                // 1020 is the opacity sum of four fully opaque pixels (4 x 255). Four opaque
                // pixels replace the sample with the average of their chroma, and two opaque
                // pixels of four (sumA 510) mix it half and half. V takes Cr and U takes Cb.
                pv = uint8_t((sumCr + pv * (1020 - sumA) + 510) / 1020);
                pu = uint8_t((sumCb + pu * (1020 - sumA) + 510) / 1020);
            }
        }
    }
}

}  // namespace zv
