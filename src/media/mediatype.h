// Media types and the format blocks they carry. Format blocks are laid out byte for byte as
// Windows lays them out (little-endian, same offsets), so code that reads a picture header at
// byte 48 of a VIDEOINFOHEADER or byte 72 of a VIDEOINFOHEADER2 reads the right bytes.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "media/com.h"
#include "media/guids.h"

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
static_assert(sizeof(RECT) == 16);

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
static_assert(sizeof(VIDEOINFOHEADER) == 88);

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    DWORD dwControlFlags;
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX) == 56);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);
static_assert(sizeof(VIDEOINFOHEADER2) == 112);

struct MPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    BYTE bSequenceHeader[1];
};
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);

struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    DWORD dwSequenceHeader[1];
};
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132);

// Size of an MPEG1VIDEOINFO / MPEG2VIDEOINFO block carrying `seq` bytes of sequence header.
constexpr size_t SIZE_MPEG1VIDEOINFO(size_t seq) { return offsetof(MPEG1VIDEOINFO, bSequenceHeader) + seq; }
constexpr size_t SIZE_MPEG2VIDEOINFO(size_t seq) { return offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq; }

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

// WAVEFORMATEX + the 22-byte MPEG-1 audio extension.
struct MPEG1WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD fwHeadLayer;
    DWORD dwHeadBitrate;
    WORD fwHeadMode;
    WORD fwHeadModeExt;
    WORD wHeadEmphasis;
    WORD fwHeadFlags;
    DWORD dwPTSLow;
    DWORD dwPTSHigh;
};

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    WORD wValidBitsPerSample;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(MPEG1WAVEFORMAT) == 40);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

inline constexpr WORD ACM_MPEG_LAYER1 = 1, ACM_MPEG_LAYER2 = 2, ACM_MPEG_LAYER3 = 4;
inline constexpr WORD ACM_MPEG_STEREO = 1, ACM_MPEG_JOINTSTEREO = 2, ACM_MPEG_DUALCHANNEL = 4,
                      ACM_MPEG_SINGLECHANNEL = 8;

// The platform's bitmap size: rows padded to 32 bits.
constexpr DWORD DIBWIDTHBYTES(LONG width, WORD bitCount) {
    return DWORD((width * bitCount + 31) / 32 * 4);
}
inline DWORD GetBitmapSize(const BITMAPINFOHEADER* h) {
    LONG height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    return DIBWIDTHBYTES(h->biWidth, h->biBitCount) * DWORD(height);
}

// A media type: a value type that owns its format block. AM_MEDIA_TYPE names the same class, so
// interfaces read as the platform's do.
class CMediaType {
public:
    GUID majortype = GUID_NULL;
    GUID subtype = GUID_NULL;
    BOOL bFixedSizeSamples = 1;
    BOOL bTemporalCompression = 0;
    ULONG lSampleSize = 1;
    GUID formattype = GUID_NULL;

    CMediaType() = default;
    explicit CMediaType(const GUID& major) : majortype(major) {}

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* t) { majortype = *t; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* t) { subtype = *t; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* t) { formattype = *t; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
    void SetSampleSize(ULONG n) {
        if (n == 0) {
            bFixedSizeSamples = 0;
            lSampleSize = 0;
        } else {
            bFixedSizeSamples = 1;
            lSampleSize = n;
        }
    }
    void SetVariableSize() { bFixedSizeSamples = 0; }
    void SetTemporalCompression(BOOL b) { bTemporalCompression = b; }

    // The format block.
    BYTE* Format() { return format_.empty() ? nullptr : format_.data(); }
    const BYTE* Format() const { return format_.empty() ? nullptr : format_.data(); }
    ULONG FormatLength() const { return ULONG(format_.size()); }
    // Replaces the format block with a copy of n bytes (n = 0 empties it).
    bool SetFormat(const void* p, size_t n);
    // Resizes the format block to n bytes, zero-filling what is new; returns the block.
    BYTE* AllocFormatBuffer(size_t n);
    BYTE* ReallocFormatBuffer(size_t n) { return AllocFormatBuffer(n); }
    void ResetFormatBuffer() { format_.clear(); }

    // Typed views of the format block (null when it is too small for T).
    template <class T>
    T* FormatAs() {
        return format_.size() >= sizeof(T) ? reinterpret_cast<T*>(format_.data()) : nullptr;
    }
    template <class T>
    const T* FormatAs() const {
        return format_.size() >= sizeof(T) ? reinterpret_cast<const T*>(format_.data()) : nullptr;
    }

    // Major type, subtype, format type and format bytes all equal.
    bool operator==(const CMediaType& o) const;
    // Whether this type (possibly with GUID_NULL wildcards in major or sub type) matches o.
    bool MatchesPartial(const CMediaType* o) const;
    bool IsPartiallySpecified() const;
    bool IsValid() const { return !(majortype == GUID_NULL); }
    void InitMediaType() { *this = CMediaType(); }

    // The picture header of a video format block (VideoInfo/MPEGVideo at byte 48,
    // VideoInfo2/MPEG2Video at byte 72), or null.
    BITMAPINFOHEADER* VideoHeader();
    const BITMAPINFOHEADER* VideoHeader() const;
    // The WAVEFORMATEX of an audio format block, or null.
    const WAVEFORMATEX* WaveFormat() const;

private:
    std::vector<BYTE> format_;
};

using AM_MEDIA_TYPE = CMediaType;

// Task-allocated media types, for interfaces that hand a new type to the caller
// (IAMStreamSelect::Info, IMediaSample::GetMediaType); release with DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
void DeleteMediaType(AM_MEDIA_TYPE* mt);
inline void FreeMediaType(AM_MEDIA_TYPE& mt) { mt.ResetFormatBuffer(); }
inline HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src) return E_POINTER;
    *dst = *src;
    return S_OK;
}
