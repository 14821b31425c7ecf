/*
 * Tests XmlReader in four groups. A table of navigation scenarios runs against one in-memory tree,
 * and each step checks what a cursor call returns or reads. Files in several encodings are written
 * to a scratch folder to check how attribute text is decoded. Bad or missing files must fail to
 * load and leave the reader with no document. Paths that are not regular files must be refused.
 * Each table is fed through a googletest value-parameterised suite whose generated test names come
 * from the table entries.
 */
#include "xml/xmlreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A scratch folder removed at the end of each test.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/zv-xml-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(path_, ec);
    }
    fs::path Write(const std::string& name, const std::string& bytes) const {
        fs::path p = path_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the returned path is used.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Text and a comment sit between the elements, so the scenario with an empty search name shows
// that only elements are found: from the start it reaches A, then B.
const char kTree[] = R"(<?xml version="1.0"?>
<Root name="root">
  <A value="a1"/>
  text between
  <!-- a comment -->
  <B value="b">
    <C value="c1"/>
    <D value="d"/>
    <C value="c2"/>
  </B>
  <A value="a2"/>
  <E/>
</Root>)";

enum class Op { Find, Into, Out, Attr, Rewind, Element };

// Into, Out, Rewind and Element ignore arg; ok is checked only for Find, Into and Out, and text
// only for Attr and Element.
struct Step {
    Op op;
    const char* arg;            // element or attribute name
    bool ok = true;             // expected result of Find/Into/Out
    const wchar_t* text = L"";  // expected text of Attr, Element
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Reads attribute "value" of the current child by stepping in and out, as the profile loader does.
Step Value(const wchar_t* expected) {
    return {Op::Attr, "value", true, expected};
}

// Each scenario starts from a freshly loaded reader, so no cursor position carries over between
// entries.
const Scenario kScenarios[] = {
    {"starts inside the root element",
     {{Op::Element, "", true, L"Root"}, {Op::Attr, "name", true, L"root"}}},
    {"finds children in document order",
     {{Op::Find, "A", true},
      {Op::Into, "", true},
      Value(L"a1"),
      {Op::Out, "", true},
      {Op::Find, "A", true},
      {Op::Into, "", true},
      Value(L"a2")}},
    {"searches forward only",
     {{Op::Find, "B", true},
      {Op::Find, "A", true},
      {Op::Into, "", true},
      Value(L"a2"),
      {Op::Out, "", true},
      {Op::Find, "B", false}}},
    {"a failed search leaves the position where it was",
     {{Op::Find, "A", true},
      {Op::Find, "Missing", false},
      {Op::Find, "B", true},
      {Op::Into, "", true},
      Value(L"b")}},
    {"the element stepped out of becomes the current child",
     {{Op::Find, "B", true},
      {Op::Into, "", true},
      {Op::Find, "C", true},
      {Op::Into, "", true},
      Value(L"c1"),
      {Op::Out, "", true},
      {Op::Find, "C", true},
      {Op::Into, "", true},
      Value(L"c2"),
      {Op::Out, "", true},
      {Op::Out, "", true},
      {Op::Find, "A", true},
      {Op::Into, "", true},
      Value(L"a2")}},
    {"a child before the current one is not found",
     {{Op::Find, "B", true},
      {Op::Into, "", true},
      {Op::Find, "D", true},
      {Op::Find, "C", true},
      {Op::Into, "", true},
      Value(L"c2")}},
    {"an empty name finds the next element of any name",
     {{Op::Find, "", true},
      {Op::Into, "", true},
      {Op::Element, "", true, L"A"},
      {Op::Out, "", true},
      {Op::Find, "", true},
      {Op::Into, "", true},
      {Op::Element, "", true, L"B"}}},
    {"missing attributes read as empty",
     {{Op::Find, "E", true},
      {Op::Into, "", true},
      {Op::Attr, "value", true, L""},
      {Op::Attr, "", true, L""}}},
    {"cannot step in without a current child, nor out of the root",
     {{Op::Into, "", false},
      {Op::Out, "", false},
      {Op::Find, "A", true},
      {Op::Into, "", true},
      {Op::Into, "", false},
      {Op::Out, "", true},
      {Op::Out, "", false}}},
    {"rewind goes back to the start",
     {{Op::Find, "B", true},
      {Op::Into, "", true},
      {Op::Find, "C", true},
      {Op::Rewind, ""},
      {Op::Element, "", true, L"Root"},
      {Op::Find, "A", true},
      {Op::Into, "", true},
      Value(L"a1")}},
};

class Navigation : public ::testing::TestWithParam<Scenario> {};

TEST_P(Navigation, FollowsTheCursorRules) {
    XmlReader reader;
    // Subtracting one leaves out the terminating NUL, so the buffer ends at the closing Root tag.
    ASSERT_TRUE(reader.LoadBuffer(kTree, sizeof kTree - 1)) << reader.Error();
    int index = 0;
    for (const Step& s : GetParam().steps) {
        // Labels any failure with the index of the step that produced it.
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (s.op) {
            case Op::Find:
                EXPECT_EQ(reader.FindChild(s.arg), s.ok);
                break;
            case Op::Into:
                EXPECT_EQ(reader.IntoChild(), s.ok);
                break;
            case Op::Out:
                EXPECT_EQ(reader.OutOfChild(), s.ok);
                break;
            case Op::Attr:
                EXPECT_EQ(reader.Attribute(s.arg), s.text);
                break;
            case Op::Rewind:
                reader.Rewind();
                break;
            case Op::Element: {
                const std::string name = reader.ElementName();
                // Widening one char at a time is enough here because every expected element name
                // is ASCII.
                EXPECT_EQ(std::wstring(name.begin(), name.end()), s.text);
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(XmlReader, Navigation, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) {
                             std::string n;
                             for (char c : std::string(info.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// ---- Encodings -------------------------------------------------------------------------------

std::string Utf16(const std::u16string& text, bool bigEndian, bool bom) {
    std::string out;
    // Writes each UTF-16 code unit as two bytes in the requested order; for example, U+20AC
    // becomes 0x20 0xAC big-endian and 0xAC 0x20 little-endian. A character outside the BMP is
    // written as its two surrogate units.
    auto put = [&](char16_t c) {
        if (bigEndian) {
            out += static_cast<char>(c >> 8);
            out += static_cast<char>(c & 0xFF);
        } else {
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
        }
    };
    // The byte order mark is the same code unit, so it comes out as FE FF or FF FE depending on
    // bigEndian.
    if (bom) put(0xFEFF);
    for (char16_t c : text)
        put(c);
    return out;
}

struct EncodedFile {
    const char* name;
    std::string bytes;
    std::wstring expected;
};

std::vector<EncodedFile> EncodedFiles() {
    // Only the UTF-16 text carries an XML declaration, so the declaration_only cases give the
    // reader no byte order mark, just the declaration's bytes in that order.
    const std::u16string doc16 = u"<?xml version=\"1.0\"?><Set><Title value=\"Grüße € 𝄞\"/></Set>";
    const std::string doc8 = "<Set><Title value=\"Grüße € 𝄞\"/></Set>";
    const std::wstring expected = L"Grüße € 𝄞";
    return {
        {"utf8", doc8, expected},
        {"utf8_bom", "\xEF\xBB\xBF" + doc8, expected},
        {"utf16le_bom", Utf16(doc16, false, true), expected},
        {"utf16be_bom", Utf16(doc16, true, true), expected},
        {"utf16le_declaration_only", Utf16(doc16, false, false), expected},
        {"utf16be_declaration_only", Utf16(doc16, true, false), expected},
        {"latin1_declared",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Set><Title value=\"Gr\xFC\xDF"
         "e\"/></Set>",
         L"Grüße"},
    };
}

class Encodings : public ::testing::TestWithParam<EncodedFile> {};

TEST_P(Encodings, DecodeAttributeText) {
    TempDir dir;
    const fs::path file = dir.Write("Set.xml", GetParam().bytes);
    XmlReader reader;
    ASSERT_TRUE(reader.Load(file)) << reader.Error();
    ASSERT_TRUE(reader.FindChild("Title"));
    ASSERT_TRUE(reader.IntoChild());
    EXPECT_EQ(reader.Attribute("value"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(XmlReader, Encodings, ::testing::ValuesIn(EncodedFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Load failures ---------------------------------------------------------------------------

struct BadFile {
    const char* name;
    const char* bytes;  // nullptr: no file at all
};

const BadFile kBadFiles[] = {
    {"missing", nullptr},
    {"empty", ""},
    {"comment_only", "<!-- nothing -->"},
    {"unclosed_element", "<Root><Profile value=\"1\"></Root>"},
    {"truncated", "<Root><Profile value=\"1"},
    {"binary", "\x01\x02\x03\xFF\xFE garbage"},
};

class LoadFailure : public ::testing::TestWithParam<BadFile> {};

TEST_P(LoadFailure, ReportsFailureAndDropsTheOldDocument) {
    TempDir dir;
    // A null entry yields a path inside the scratch folder that is never created.
    const fs::path file =
        GetParam().bytes ? dir.Write("bad.xml", GetParam().bytes) : dir.path() / "absent.xml";
    XmlReader reader;
    // A valid document is loaded first, so the checks below show that a failed Load discards it
    // rather than keeping it.
    ASSERT_TRUE(reader.LoadBuffer(kTree, sizeof kTree - 1));
    EXPECT_FALSE(reader.Load(file));
    EXPECT_FALSE(reader.IsLoaded());
    EXPECT_FALSE(reader.Error().empty());
    // With no document, every navigation call must fail and attribute reads must come back empty.
    EXPECT_FALSE(reader.FindChild("A"));
    EXPECT_FALSE(reader.IntoChild());
    EXPECT_FALSE(reader.OutOfChild());
    EXPECT_EQ(reader.Attribute("name"), L"");
}

INSTANTIATE_TEST_SUITE_P(XmlReader, LoadFailure, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlReaderLoad, OnlyRegularFilesAreRead) {
    // A folder has no size to read, a device may never end and opening a pipe waits for a
    // writer: each is refused at once.
    TempDir dir;
    const fs::path fifo = dir.path() / "pipe.xml";
    // Asserted so that the loop never runs with a pipe that was not created.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Covers a folder, a named pipe and a device, one of each kind the check must reject.
    for (const fs::path& path : {dir.path(), fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        XmlReader reader;
        EXPECT_FALSE(reader.Load(path));
        EXPECT_FALSE(reader.IsLoaded());
        // Each refusal must report through Error a message containing this phrase, not just a
        // false return.
        EXPECT_NE(reader.Error().find("not a regular file"), std::string::npos) << reader.Error();
    }
}

}  // namespace
