// A small streaming JSON writer for the command's --json output: objects, arrays, strings,
// integers, booleans and null, indented by two spaces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zv::cli {

// Appends to a string the caller owns, which must outlive the writer. first_ holds one flag per
// open object or array, true until that container gets its first element. afterKey_ keeps a value
// on the same line as its key. The caller must balance each Begin with its End and put a Key
// before every value inside an object; the writer does not check either.
class JsonWriter {
  public:
    explicit JsonWriter(std::string* out) : out_(out) {}

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }

    // The key of the next value inside an object.
    void Key(std::string_view k) {
        Separate();
        String(k);
        out_->append(": ");
        afterKey_ = true;
    }

    void Value(std::string_view s) {
        Separate();
        String(s);
    }
    void Value(const char* s) { Value(std::string_view(s)); }
    void Value(int64_t v) {
        Separate();
        out_->append(std::to_string(v));
    }
    void Value(int v) { Value(int64_t(v)); }
    void Value(bool b) {
        Separate();
        out_->append(b ? "true" : "false");
    }
    void Null() {
        Separate();
        out_->append("null");
    }

    template <class T>
    void Field(std::string_view k, const T& v) {
        Key(k);
        Value(v);
    }

  private:
    void Open(char c) {
        Separate();
        out_->push_back(c);
        first_.push_back(true);
    }
    void Close(char c) {
        // An empty container closes on the same line, as {} or []. Otherwise the bracket goes on
        // its own line, indented to the container's own level, because its flag has already been
        // popped.
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty) Newline();
        out_->push_back(c);
        // Only the outermost container ends with a line break, so the finished document ends in a
        // newline.
        if (first_.empty()) out_->push_back('\n');
    }
    // Comma and line break before a value or key, except right after a key.
    void Separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        // A top-level value gets no comma and no indentation.
        if (first_.empty()) return;
        if (!first_.back()) out_->push_back(',');
        first_.back() = false;
        Newline();
    }
    void Newline() {
        out_->push_back('\n');
        // Two spaces per open container: a key inside the top object and one array is indented
        // four spaces.
        out_->append(2 * first_.size(), ' ');
    }
    void String(std::string_view s) {
        out_->push_back('"');
        // Reading bytes as unsigned char passes UTF-8 bytes of 0x80 and above through unchanged
        // instead of treating them as control characters.
        for (unsigned char c : s) {
            switch (c) {
                case '"':
                    out_->append("\\\"");
                    break;
                case '\\':
                    out_->append("\\\\");
                    break;
                case '\n':
                    out_->append("\\n");
                    break;
                case '\r':
                    out_->append("\\r");
                    break;
                case '\t':
                    out_->append("\\t");
                    break;
                default:
                    if (c < 0x20) {
                        char esc[8];
                        std::snprintf(esc, sizeof esc, "\\u%04x", c);
                        out_->append(esc);
                    } else {
                        out_->push_back(char(c));
                    }
            }
        }
        out_->push_back('"');
    }

    std::string* out_;
    std::vector<bool> first_;
    bool afterKey_ = false;
};

}  // namespace zv::cli
