/*
 * Implements the text helpers of profilesettings.h: bounded copies into fixed arrays, a saturating
 * leading-integer parser and a UTF-8 encoder and decoder between std::string and std::wstring that
 * treat each wchar_t as one code point.
 */
#include "profiles/profilesettings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>

void CopyTextInto(wchar_t* field, std::size_t capacity, std::wstring_view text) {
    if (capacity == 0) return;
    // One slot is kept for the terminator: with capacity 8, a 10-character text copies 7
    // characters and zeroes the single slot left.
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), n, field);
    std::fill(field + n, field + capacity, L'\0');
}

void CopyTextInto(char* field, std::size_t capacity, std::string_view text) {
    if (capacity == 0) return;
    std::size_t n = std::min(text.size(), capacity - 1);
    // Continuation bytes have the form 10xxxxxx, so stepping back over them lands on the lead byte
    // of the split character, which is then left out. With capacity 4 and "ab" followed by a
    // 3-byte character, n starts at 3, text[3] is a continuation, text[2] is the lead, so n
    // becomes 2 and only "ab" is kept.
    if (n < text.size()) {
        // Cut before the lead byte of a character that does not fit whole.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(field, text.data(), n);
    // Zero-fills from n to the end, so the field ends in at least one zero and no bytes of an
    // earlier value remain.
    std::memset(field + n, 0, capacity - n);
}

int32_t LeadingInt(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Accumulates in 64 bits and stops growing once past INT32_MAX + 1, so long digit runs cannot
    // overflow while the loop still consumes them: "99999999999" gives INT32_MAX, and
    // "-2147483648" keeps its exact value INT32_MIN.
    int64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        any = true;
        if (value <= int64_t{INT32_MAX} + 1) value = value * 10 + (text[i] - L'0');
    }
    // Blanks or a sign without digits also give 0.
    if (!any) return 0;
    if (negative) return value > int64_t{INT32_MAX} + 1 ? INT32_MIN : static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        // Values beyond U+10FFFF and surrogate values are replaced by U+FFFD before encoding, so
        // every unit written belongs to a well-formed sequence.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        // One to four bytes by range: U+00E9 is below 0x800, giving 0xC0 | 3 = 0xC3 and 0x80 |
        // 0x29 = 0xA9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring FromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0;
        std::size_t len = 0;
        uint32_t min = 0;
        // The lead byte fixes the sequence length and the smallest value that length may encode;
        // min turns overlong forms such as 0xC0 0x80 into U+FFFD.
        if (b < 0x80) {
            c = b, len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, len = 2, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, len = 3, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, len = 4, min = 0x10000;
        } else {
            out += L'\uFFFD';
            ++i;
            continue;
        }
        std::size_t k = 1;
        // Stops early at the end of input or at a byte that is not a continuation, leaving k as
        // the count of bytes examined.
        for (; k < len && i + k < text.size(); ++k) {
            const auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) break;
            c = (c << 6) | (cb & 0x3F);
        }
        // A short, overlong, out-of-range or surrogate sequence becomes one U+FFFD and skips only
        // the k bytes examined, so a lead byte that cut a sequence short is decoded next on its
        // own.
        if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += L'\uFFFD';
            i += k;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += len;
    }
    return out;
}
