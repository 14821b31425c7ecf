// A small JSON reader for the tests: parses a whole document into a tree of values, or fails
// with the offset of the first error. Enough for the command's --json output and the test
// discs' manifest.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {

// A parsed JSON value: kind says which member holds the payload, and the other members keep their
// defaults. So a string value has an empty items and fields, and a default-constructed Json is a
// null.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // Throws instead of returning a null value, so a test that reads a missing field or reads a
    // field of a non-object fails with the key in the message.
    const Json& operator[](const std::string& key) const {
        auto it = fields.find(key);
        if (kind != Object || it == fields.end())
            throw std::runtime_error("no field \"" + key + "\"");
        return it->second;
    }
    const Json& operator[](size_t i) const {
        if (kind != Array || i >= items.size())
            throw std::runtime_error("no item " + std::to_string(i));
        return items[i];
    }
    // Unlike operator[], this never throws, so a test can probe an optional field before reading
    // it.
    bool Has(const std::string& key) const { return kind == Object && fields.count(key) != 0; }
    // Scalars have empty fields, so this gives 0 for them as well as for an empty object.
    size_t size() const { return kind == Array ? items.size() : fields.size(); }
    // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    int64_t Int() const { return int64_t(num); }

    // The whole text must be one value with only whitespace around it. For "1 2" the number stops
    // at offset 1, the space is skipped, and offset 2 is not the end, so this fails with "trailing
    // text at offset 2".
    static Json Parse(const std::string& text) {
        size_t at = 0;
        Json v = ParseValue(text, at);
        SkipSpace(text, at);
        if (at != text.size()) Fail(at, "trailing text");
        return v;
    }

  private:
    [[noreturn]] static void Fail(size_t at, const char* what) {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(at));
    }
    // Only the four JSON whitespace characters are skipped.
    static void SkipSpace(const std::string& s, size_t& at) {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
            ++at;
    }
    // Matches word character by character and advances past it. It is used both for single
    // punctuation and for the literals true, false and null, and it fails at the first offset that
    // differs.
    static void Expect(const std::string& s, size_t& at, const char* word) {
        for (const char* p = word; *p; ++p, ++at)
            if (at >= s.size() || s[at] != *p) Fail(at, "unexpected character");
    }
    // Expects at to be on the opening quote. It returns the decoded text and leaves at just past
    // the closing quote.
    static std::string ParseString(const std::string& s, size_t& at) {
        std::string out;
        ++at;  // opening quote
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            if (c == '\\') {
                if (at >= s.size()) Fail(at, "unterminated escape");
                const char e = s[at++];
                switch (e) {
                    case 'n':
                        out += '\n';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'u': {
                        if (at + 4 > s.size()) Fail(at, "short \\u escape");
                        const long cp = std::strtol(s.substr(at, 4).c_str(), nullptr, 16);
                        at += 4;
                        if (cp < 0x80) {
                            out += char(cp);
                        } else if (cp < 0x800) {
                            out += char(0xC0 | cp >> 6);
                            out += char(0x80 | (cp & 0x3F));
                        } else {
                            out += char(0xE0 | cp >> 12);
                            out += char(0x80 | (cp >> 6 & 0x3F));
                            out += char(0x80 | (cp & 0x3F));
                        }
                        break;
                    }
                    default:
                        out += e;
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                // A raw character below 0x20 is not allowed inside a string. The offset reported
                // is that of the character itself, which is why it is at - 1.
                Fail(at - 1, "control character in a string");
            } else {
                out += c;
            }
        }
        // The loop also stops at the end of the text, and in that case no closing quote was found.
        if (at >= s.size()) Fail(at, "unterminated string");
        ++at;
        return out;
    }
    static Json ParseValue(const std::string& s, size_t& at) {
        SkipSpace(s, at);
        if (at >= s.size()) Fail(at, "missing value");
        Json v;
        const char c = s[at];
        if (c == '{') {
            v.kind = Object;
            ++at;
            SkipSpace(s, at);
            // An empty object returns at once. The comma expression steps past the brace before
            // returning.
            if (at < s.size() && s[at] == '}') return ++at, v;
            for (;;) {
                SkipSpace(s, at);
                // After a comma a key is required, so a trailing comma such as {"a":1,} fails
                // here.
                if (at >= s.size() || s[at] != '"') Fail(at, "expected a key");
                std::string key = ParseString(s, at);
                SkipSpace(s, at);
                Expect(s, at, ":");
                // A duplicate key overwrites the earlier value, so the last one wins.
                v.fields[key] = ParseValue(s, at);
                SkipSpace(s, at);
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                Expect(s, at, "}");
                return v;
            }
        }
        if (c == '[') {
            v.kind = Array;
            ++at;
            SkipSpace(s, at);
            if (at < s.size() && s[at] == ']') return ++at, v;
            for (;;) {
                // A trailing comma in an array, such as [1,], reaches ParseValue at ']' and fails
                // there as an unexpected character.
                v.items.push_back(ParseValue(s, at));
                SkipSpace(s, at);
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                Expect(s, at, "]");
                return v;
            }
        }
        if (c == '"') {
            v.kind = String;
            v.str = ParseString(s, at);
            return v;
        }
        // Only the first letter chooses the literal, and Expect throws before kind is set when the
        // rest does not match, so "tru" fails at offset 3.
        if (c == 't') return Expect(s, at, "true"), v.kind = Bool, v.b = true, v;
        if (c == 'f') return Expect(s, at, "false"), v.kind = Bool, v;
        if (c == 'n') return Expect(s, at, "null"), v;
        char* end = nullptr;
        // Anything else is read as a number by strtod. The string's terminating null stops strtod
        // at the end of the text.
        v.num = std::strtod(s.c_str() + at, &end);
        // If strtod consumed nothing, the value fails at its first character.
        if (end == s.c_str() + at) Fail(at, "unexpected character");
        v.kind = Number;
        at = size_t(end - s.c_str());
        return v;
    }
};

}  // namespace zv::test
