/*
 * Implements the format-block storage, comparisons and typed header lookups of CMediaType, plus
 * heap copies for interfaces that hand out a new type.
 */
#include "media/mediatype.h"

#include <new>

bool CMediaType::SetFormat(const void* p, size_t n) {
    // A null pointer and a zero length both empty the block.
    if (n == 0 || !p) {
        format_.clear();
        return true;
    }
    const BYTE* b = static_cast<const BYTE*>(p);
    format_.assign(b, b + n);
    return true;
}

BYTE* CMediaType::AllocFormatBuffer(size_t n) {
    // Existing bytes are kept and only the grown part is zeroed; with n = 0, Format() then returns
    // null.
    format_.resize(n, 0);
    return Format();
}

bool CMediaType::operator==(const CMediaType& o) const {
    return majortype == o.majortype && subtype == o.subtype && formattype == o.formattype &&
           format_ == o.format_;
}

bool CMediaType::IsPartiallySpecified() const {
    // Only the major and format types are checked; a GUID_NULL subtype alone does not make the
    // type partial.
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const CMediaType* o) const {
    // GUID_NULL fields of this type act as wildcards; o's fields are compared as they are, and o
    // must not be null.
    if (!(majortype == GUID_NULL) && !(majortype == o->majortype)) return false;
    if (!(subtype == GUID_NULL) && !(subtype == o->subtype)) return false;
    if (!(formattype == GUID_NULL)) {
        if (!(formattype == o->formattype)) return false;
        if (format_ != o->format_) return false;
    }
    return true;
}

BITMAPINFOHEADER* CMediaType::VideoHeader() {
    return const_cast<BITMAPINFOHEADER*>(std::as_const(*this).VideoHeader());
}

const BITMAPINFOHEADER* CMediaType::VideoHeader() const {
    size_t off;
    if (formattype == FORMAT_VideoInfo || formattype == FORMAT_MPEGVideo)
        off = offsetof(VIDEOINFOHEADER, bmiHeader);
    else if (formattype == FORMAT_VideoInfo2 || formattype == FORMAT_MPEG2Video)
        off = offsetof(VIDEOINFOHEADER2, bmiHeader);
    else
        return nullptr;
    // For example, a VideoInfo2 block needs 72 + 40 = 112 bytes; any shorter block yields null.
    if (format_.size() < off + sizeof(BITMAPINFOHEADER)) return nullptr;
    return reinterpret_cast<const BITMAPINFOHEADER*>(format_.data() + off);
}

const WAVEFORMATEX* CMediaType::WaveFormat() const {
    if (!(formattype == FORMAT_WaveFormatEx)) return nullptr;
    return FormatAs<WAVEFORMATEX>();
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    // A null source gives null, and so does a failed allocation, since nothrow new returns null
    // instead of throwing.
    return src ? new (std::nothrow) AM_MEDIA_TYPE(*src) : nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) { delete mt; }
