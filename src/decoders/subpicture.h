// DVD subpictures: reassembly and decoding of the subpicture units (libavcodec's DVD subtitle
// decoder, palette from the disc), their display times, and alpha blending into YV12 pictures.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "decoders/avutil.h"
#include "media/interfaces.h"

namespace zv {

// One decoded subpicture rectangle, already in the picture's colour space: per pixel luma,
// the two chroma values and the opacity (0 transparent .. 255 opaque).
struct SubpictureRect {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> luma, cb, cr, alpha;  // w * h each
};

// A subpicture shown from `start` until `stop` (INVALID_TIME: until the next one).
struct Subpicture {
    REFERENCE_TIME start = INVALID_TIME;
    REFERENCE_TIME stop = INVALID_TIME;
    std::vector<SubpictureRect> rects;  // empty: clears the display
};

// The 16-entry colour table of a DVD title (program chain palette): each entry 0x00YYCrCb,
// as the IFO stores it read as a big-endian 32-bit value.
using DvdPalette = std::array<uint32_t, 16>;

class SubpictureDecoder {
  public:
    SubpictureDecoder() = default;
    SubpictureDecoder(const SubpictureDecoder&) = delete;
    SubpictureDecoder& operator=(const SubpictureDecoder&) = delete;

    // Opens the decoder; with no palette the colours are guessed (greys), still visible.
    HRESULT Open();
    void Close();
    bool IsOpen() const { return ctx_ != nullptr; }
    // Takes the title's palette; the decoder is reopened when it changes.
    HRESULT SetPalette(const DvdPalette& palette);
    bool HasPalette() const { return hasPalette_; }

    // Takes one payload of the subpicture stream (a whole unit or a piece of one; the unit's
    // first piece carries its time stamp) and appends every finished subpicture to `out`.
    HRESULT Decode(const uint8_t* data, size_t size, REFERENCE_TIME start,
                   std::vector<Subpicture>& out);
    // Forgets a partly received unit (seek).
    void Flush();

  private:
    HRESULT Reopen();
    void Convert(const AVSubtitle& sub, REFERENCE_TIME pts, std::vector<Subpicture>& out);

    CodecContextPtr ctx_;
    ParserPtr parser_;
    PacketPtr pkt_;
    PaddedCopy padded_;
    DvdPalette palette_{};
    bool hasPalette_ = false;
};

// The subpictures waiting for, or being shown on, the pictures: ordered by start time.
class SubpictureTimeline {
  public:
    // Adds a subpicture; it ends any earlier one still showing at its start.
    void Add(Subpicture&& sp);
    // The subpicture showing at time t, or null.
    const Subpicture* At(REFERENCE_TIME t) const;
    // Drops the subpictures that ended before t.
    void DropBefore(REFERENCE_TIME t);
    void Clear() { list_.clear(); }
    size_t Size() const { return list_.size(); }

  private:
    std::deque<Subpicture> list_;
};

// Blends `sp` into a planar 4:2:0 picture of w x h (luma plane, then the V and U planes of
// YV12 given separately), clipped to the picture.
void BlendSubpicture(const Subpicture& sp, uint8_t* y, int yStride, uint8_t* v, uint8_t* u,
                     int cStride, int w, int h);

// BT.601 studio-range conversions used for the palette.
uint32_t YCrCbToRgb(uint32_t ycrcb);  // 0x00YYCrCb -> 0x00RRGGBB
void RgbToYCbCr(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& cb, uint8_t& cr);

}  // namespace zv
