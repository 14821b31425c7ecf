// One output profile (ProfileSettings) and the part of it the encoder uses (EncodingParams).
//
// Both are plain records copied by value between windows. Their text fields are fixed-capacity
// arrays that include the terminating zero; CopyText() fills one from a longer text by cutting
// it, so a field never overflows and always ends with a zero. TextOf() reads a field back and
// stops at the capacity even when a zero is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct EncodingParams {
    int32_t reserved0[2] = {0, 0};  // not read by anyone
    int32_t hasVideo = 0;           // 1 = the output has a video stream
    int32_t width = 0;              // output picture size in pixels; 0 x 0 the title's
    int32_t height = 0;
    int32_t videoBitRate = 0;      // bit/s, handed to the encoder unchanged
    int32_t frameRate = 0;         // frames per second x 1000 (29970 = 29.97); 0 the title's
    char videoCodecName[16] = {};  // FFmpeg encoder name, UTF-8
    int32_t hasAudio = 0;          // 1 = the output has an audio stream
    int32_t sampleRate = 0;        // Hz
    int32_t channels = 0;
    int32_t audioBitRate = 0;      // bit/s, handed to the encoder unchanged
    int32_t reserved1 = 0;         // not read by anyone
    char audioCodecName[16] = {};  // FFmpeg encoder name, UTF-8
};

// "Same as source" (see choicelist.h): the title's own frame rate, or its stored picture size.
// A conversion fills them in from the title before it opens a file.
inline bool KeepsSourceRate(const EncodingParams& e) {
    return e.hasVideo && e.frameRate == 0;
}
inline bool KeepsSourceSize(const EncodingParams& e) {
    return e.hasVideo && e.width == 0 && e.height == 0;
}

struct ProfileSettings {
    int32_t profileId = 0;             // 0-based position of the Profile element in Format.xml
    wchar_t formatExt[8] = {};         // output extension with its dot, e.g. ".mp4"
    wchar_t profileName[160] = {};     // display name
    wchar_t resolutionList[128] = {};  // choice lists (see choicelist.h)
    wchar_t frameRateList[128] = {};
    wchar_t videoBitRateList[320] = {};
    wchar_t audioBitRateList[128] = {};
    wchar_t sampleRateList[128] = {};
    wchar_t channelList[64] = {};
    wchar_t videoCodecList[256] = {};
    wchar_t audioCodecList[128] = {};
    EncodingParams encoding;
};

// ---- Fixed-capacity text fields ------------------------------------------------------------

// Copies `text` into `field`, cut to N - 1 characters, and zero-fills the rest. Narrow fields
// hold UTF-8 and are cut before a character that would not fit whole.
void CopyTextInto(wchar_t* field, std::size_t capacity, std::wstring_view text);
void CopyTextInto(char* field, std::size_t capacity, std::string_view text);

template <std::size_t N>
void CopyText(wchar_t (&field)[N], std::wstring_view text) {
    CopyTextInto(field, N, text);
}
template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
    CopyTextInto(field, N, text);
}

template <std::size_t N>
std::wstring_view TextOf(const wchar_t (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != L'\0')
        ++n;
    return std::wstring_view(field, n);
}
template <std::size_t N>
std::string_view TextOf(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return std::string_view(field, n);
}

// ---- Text helpers ---------------------------------------------------------------------------

// The decimal number at the start of `text` (after blanks, with an optional sign), 0 when there
// is none; values beyond the int32 range are limited to it. "29.97" gives 29, "25000" 25000.
int32_t LeadingInt(std::wstring_view text);

// UTF-8 <-> wide text (UTF-32 here). Invalid input becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
