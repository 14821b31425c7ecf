/*
 * Maps the DVD splitter's audio media types to AudioCoding values and names each coding for
 * display.
 */
#include "media/audiocoding.h"

#include "media/guids.h"

namespace zv {

// An AudioCoding cast from a value outside the enum matches no case and gives "unknown".
const char* AudioCodingName(AudioCoding coding) {
    switch (coding) {
        case AudioCoding::Ac3:
            return "AC-3";
        case AudioCoding::Dts:
            return "DTS";
        case AudioCoding::Mpeg:
            return "MPEG audio";
        case AudioCoding::Lpcm:
            return "LPCM";
    }
    return "unknown";
}

// Only audio major types qualify. AC-3 and DTS accept both their own subtype and a WAVE form, and
// MPEG audio has four subtypes; any other subtype gives no value.
std::optional<AudioCoding> CodingOfType(const CMediaType& mt) {
    if (!(mt.majortype == MEDIATYPE_Audio)) return std::nullopt;
    const GUID& s = mt.subtype;
    if (s == MEDIASUBTYPE_DOLBY_AC3 || s == MEDIASUBTYPE_WAVE_DOLBY_AC3) return AudioCoding::Ac3;
    if (s == MEDIASUBTYPE_DTS || s == MEDIASUBTYPE_WAVE_DTS) return AudioCoding::Dts;
    if (s == MEDIASUBTYPE_MPEG1AudioPayload || s == MEDIASUBTYPE_MP3 ||
        s == MEDIASUBTYPE_MPEG2_AUDIO || s == MEDIASUBTYPE_MPEG1Packet)
        return AudioCoding::Mpeg;
    if (s == MEDIASUBTYPE_DVD_LPCM_AUDIO) return AudioCoding::Lpcm;
    return std::nullopt;
}

}  // namespace zv
