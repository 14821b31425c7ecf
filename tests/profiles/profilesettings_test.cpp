/*
 * Tests the fixed-size text fields, where CopyText cuts text so a terminating zero always fits and
 * TextOf reads up to that zero or the capacity. It also tests LeadingInt's clamped decimal parsing
 * and the UTF-8 conversions.
 */
#include "profiles/profilesettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// formatExt holds 8 wide characters, so at most 7 are kept. Prefilling with '#' shows index 7 is
// zeroed even for short text.
TEST(FixedText, WideFieldsAreCutToTheirCapacity) {
    struct Case {
        std::wstring text;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"", L""},
        {L".mp4", L".mp4"},
        {L"1234567", L"1234567"},   // exactly fills 8 with the zero
        {L"12345678", L"1234567"},  // one too many
        {L"123456789012345", L"1234567"},
    };
    for (const Case& c : cases) {
        ProfileSettings p;
        std::fill(std::begin(p.formatExt), std::end(p.formatExt), L'#');
        CopyText(p.formatExt, c.text);
        EXPECT_EQ(TextOf(p.formatExt), c.expected) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(p.formatExt[7], L'\0');
        // The cut never touches the neighbouring field.
        EXPECT_EQ(p.profileName[0], L'\0');
    }
}

// The 16-byte codec name keeps at most 15 bytes. The cut backs up to the start of a multi-byte
// UTF-8 character rather than keep part of it.
TEST(FixedText, NarrowFieldsAreCutBeforeAPartialCharacter) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"libx264", "libx264"},
        {"abcdefghijklmno", "abcdefghijklmno"},        // 15 bytes fit a 16-byte field
        {"abcdefghijklmnop", "abcdefghijklmno"},       // 16 do not
        {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},  // a two-byte character would be split
        {"abcdefghijklm\xC3\xA9", "abcdefghijklm\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EncodingParams e;
        CopyText(e.videoCodecName, c.text);
        EXPECT_EQ(TextOf(e.videoCodecName), c.expected) << c.text;
        EXPECT_EQ(e.videoCodecName[15], '\0');
        EXPECT_EQ(e.hasAudio, 0);
    }
}

// With no zero in the field, TextOf returns exactly the capacity and reads no further.
TEST(FixedText, ReadingStopsAtTheCapacityWithoutATerminator) {
    ProfileSettings p;
    std::fill(std::begin(p.formatExt), std::end(p.formatExt), L'x');
    EXPECT_EQ(TextOf(p.formatExt).size(), 8u);
    EncodingParams e;
    std::memset(e.audioCodecName, 'a', sizeof e.audioCodecName);
    EXPECT_EQ(TextOf(e.audioCodecName).size(), 16u);
}

TEST(FixedText, RecordsStartZeroed) {
    const ProfileSettings p{};
    EXPECT_EQ(p.profileId, 0);
    EXPECT_EQ(TextOf(p.videoBitRateList), L"");
    EXPECT_EQ(p.encoding.hasVideo, 0);
    EXPECT_EQ(p.encoding.reserved0[0] | p.encoding.reserved0[1] | p.encoding.reserved1, 0);
    EXPECT_EQ(TextOf(p.encoding.audioCodecName), "");
}

// Leading spaces are skipped and one sign must touch the digits. Reading stops at the first
// non-digit, text without leading digits gives 0, and out-of-range values clamp to the int32
// limits.
TEST(LeadingInt, TakesTheDecimalNumberAtTheStart) {
    struct Case {
        const wchar_t* text;
        int32_t expected;
    };
    const Case cases[] = {
        {L"25000", 25000},
        {L"29.97", 29},
        {L"  42 kbps", 42},
        {L"+7", 7},
        {L"-5", -5},
        {L"", 0},
        {L"abc", 0},
        {L"- 5", 0},
        {L"x25", 0},
        {L"2147483647", INT32_MAX},
        {L"2147483648", INT32_MAX},
        {L"99999999999999999999", INT32_MAX},
        {L"-2147483648", INT32_MIN},
        {L"-99999999999", INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeadingInt(c.text), c.expected) << c.text;
}

TEST(Utf8, RoundTripsAndReplacesInvalidInput) {
    const std::wstring text = L"Grüße € 𝄞";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(L"é"), "\xC3\xA9");
    EXPECT_EQ(FromUtf8("a\xC3"), L"a\uFFFD");        // truncated sequence
    EXPECT_EQ(FromUtf8("\xC0\xAF"), L"\uFFFD");      // overlong
    EXPECT_EQ(FromUtf8("\xED\xA0\x80"), L"\uFFFD");  // surrogate
    EXPECT_EQ(FromUtf8("\xFF"
                       "b"),
              L"\uFFFD"
              L"b");
}

}  // namespace
