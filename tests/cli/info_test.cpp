// `zovidado info` against lsdvd on every authored disc (the ISO image too): titles, durations to
// the second, chapters, audio formats, languages and channels, subtitle languages; stream ids
// against the disc manifest (lsdvd's ids are not the packets' ids). Plus the command's usage
// and its errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testjson.h"

// Declared so Run can hand each child the test's own environment, which is how ZV_DISCS_DIR and
// the rest reach zovidado and lsdvd.
extern char** environ;

namespace fs = std::filesystem;
using zv::test::Json;

namespace {

// Returns the folder of authored discs named by ZV_DISCS_DIR, or an empty string when the variable
// is unset.
std::string DiscsDir() {
    const char* d = std::getenv("ZV_DISCS_DIR");
    return d ? d : "";
}

// Skips the calling test unless the manifest exists. The do/while(0) makes the macro a single
// statement, and since GTEST_SKIP returns from the enclosing function it only skips when used
// directly in a test body.
#define REQUIRE_DISCS()                                                                \
    do {                                                                               \
        if (!fs::exists(DiscsDir() + "/MANIFEST.json"))                                \
            GTEST_SKIP() << "no authored test discs in ZV_DISCS_DIR (\"" << DiscsDir() \
                         << "\"); run scripts/make-test-dvds";                         \
    } while (0)

// status stays -1 when the program could not be spawned or did not exit normally, so callers can
// tell that apart from any real exit code.
struct Output {
    int status = -1;
    std::string out, err;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a program (no shell) with standard output and error captured in files.
Output Run(const std::vector<std::string>& argv) {
    // The process id plus a random number keeps these file names apart from other test processes
    // sharing the temporary folder.
    const fs::path dir = fs::temp_directory_path();
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    const fs::path outPath = dir / ("zv-cli-out-" + tag), errPath = dir / ("zv-cli-err-" + tag);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 1 and 2 go to fresh, truncated, owner-only files, read only after it
    // exits, so a large output cannot fill a pipe and stall the child.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // posix_spawnp wants mutable char pointers ending in a null pointer; they point into argv's
    // strings, which outlive the call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Output r;
    pid_t pid = 0;
    // posix_spawnp searches PATH for args[0], so "lsdvd" needs no full path; if spawning fails the
    // output files may never exist and both texts come back empty.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    // Cleanup runs whether or not the spawn succeeded, and the files are removed only after both
    // have been read.
    posix_spawn_file_actions_destroy(&actions);
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
}

// Puts ZOVIDADO_BIN in front as the program to run, followed by the given arguments.
Output Zovidado(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZOVIDADO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

// lsdvd counts as present when `lsdvd -V` spawns and exits normally with any code, because Run
// reports -1 only for a failed spawn or an abnormal exit.
bool HaveLsdvd() {
    return Run({"lsdvd", "-V"}).status >= 0;
}

// Removes trailing whitespace only; leading spaces are kept.
std::string Trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

// lsdvd's format names, as ours.
std::string LsdvdFormat(const std::string& f) {
    // For example "mpeg2ext " becomes "mpeg2", while "ac3" passes through unchanged.
    const std::string t = Trim(f);
    return t == "mpeg2ext" ? "mpeg2" : t;
}

// The discs to compare: every folder of the manifest and the ISO image.
std::vector<std::string> ComparedDiscs() {
    // Names follow the order of the manifest's "discs" fields, and the ISO image is added by name
    // after them.
    const Json manifest = Json::Parse(Slurp(DiscsDir() + "/MANIFEST.json"));
    std::vector<std::string> names;
    for (const auto& [name, disc] : manifest["discs"].fields)
        names.push_back(name);
    names.push_back("ntsc.iso");
    return names;
}

// A fatal assertion here returns only from this helper, so the caller's loop still goes on to the
// next disc after a failure.
void CompareWithLsdvd(const std::string& name) {
    const std::string path = DiscsDir() + "/" + name;
    const Output ours = Zovidado({"info", path, "--json"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    const Json info = Json::Parse(ours.out);
    const Output theirs = Run({"lsdvd", "-x", "-Ox", path});
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    // lsdvd may print libdvdread's banner before the document.
    const size_t xmlAt = theirs.out.find("<?xml");
    ASSERT_NE(xmlAt, std::string::npos) << theirs.out;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(theirs.out.c_str() + xmlAt));
    const pugi::xml_node root = doc.child("lsdvd");
    std::vector<pugi::xml_node> tracks;
    for (pugi::xml_node t : root.children("track"))
        tracks.push_back(t);

    // Titles are matched by position, our i-th title against lsdvd's i-th track; the counts are
    // asserted first so every index below stays in range.
    ASSERT_EQ(info["titles"].size(), tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE("title " + std::to_string(i + 1));
        const Json& t = info["titles"][i];
        const pugi::xml_node& l = tracks[i];
        EXPECT_EQ(t["number"].Int(), l.child("ix").text().as_int());
        // Ours is in milliseconds and lsdvd's in seconds; for example 24000 ms against 24.033 s
        // differs by 0.033 s, inside the one-second tolerance.
        EXPECT_LT(std::fabs(t["durationMs"].num / 1000.0 - l.child("length").text().as_double()),
                  1.0);
        std::vector<pugi::xml_node> chapters, audio, subs;
        for (pugi::xml_node c : l.children("chapter"))
            chapters.push_back(c);
        for (pugi::xml_node a : l.children("audio"))
            audio.push_back(a);
        for (pugi::xml_node s : l.children("subp"))
            subs.push_back(s);
        // The chapter count is asserted before indexing; each chapter's length must then agree
        // within one second, as the title's does.
        ASSERT_EQ(t["chapters"].size(), chapters.size());
        for (size_t c = 0; c < chapters.size(); ++c)
            EXPECT_LT(std::fabs(t["chapters"][c]["durationMs"].num / 1000.0 -
                                chapters[c].child("length").text().as_double()),
                      1.0)
                << "chapter " << c + 1;
        ASSERT_EQ(t["audio"].size(), audio.size());
        for (size_t a = 0; a < audio.size(); ++a) {
            SCOPED_TRACE("audio " + std::to_string(a + 1));
            // Formats are compared after LsdvdFormat's renaming, while language codes and channel
            // counts are compared as lsdvd prints them.
            EXPECT_EQ(t["audio"][a]["format"].str,
                      LsdvdFormat(audio[a].child("format").text().get()));
            EXPECT_EQ(t["audio"][a]["language"].str, audio[a].child("langcode").text().get());
            EXPECT_EQ(t["audio"][a]["channels"].Int(), audio[a].child("channels").text().as_int());
        }
        ASSERT_EQ(t["subtitles"].size(), subs.size());
        for (size_t s = 0; s < subs.size(); ++s)
            EXPECT_EQ(t["subtitles"][s]["language"].str, subs[s].child("langcode").text().get())
                << "subtitle " << s + 1;

        // One line per title for the log: ours, then lsdvd's.
        std::string line = name + " title " + std::to_string(i + 1) + ": " +
                           std::to_string(t["durationMs"].Int()) + " ms / " +
                           l.child("length").text().get() + " s, chapters " +
                           std::to_string(t["chapters"].size()) + "/" +
                           std::to_string(chapters.size()) + ", audio";
        // Each audio track shows our format, language and channels, then lsdvd's raw values, its
        // format trimmed but not renamed.
        for (size_t a = 0; a < audio.size(); ++a)
            line += std::string(" ") + t["audio"][a]["format"].str + " " +
                    t["audio"][a]["language"].str + " " +
                    std::to_string(t["audio"][a]["channels"].Int()) + "ch/" +
                    Trim(audio[a].child("format").text().get()) + " " +
                    audio[a].child("langcode").text().get() + " " +
                    audio[a].child("channels").text().get() + "ch";
        line += ", subtitles";
        for (size_t s = 0; s < subs.size(); ++s)
            line += std::string(" ") + t["subtitles"][s]["language"].str + "/" +
                    subs[s].child("langcode").text().get();
        // Printed to the test binary's standard output, so the line appears in the log whether or
        // not the checks passed.
        std::printf("%s\n", line.c_str());
    }
}

// Builds the numeric id that info reports from the manifest's hex texts: for PES id 0xBD the
// stream id fills the low byte, so BD and 80 give 0xBD80; any other PES id is shifted alone and
// its stream id is dropped.
int32_t ManifestId(const Json& stream) {
    const int pes = int(std::stol(stream["pes_id"].str, nullptr, 16));
    const int sub = int(std::stol(stream["stream_id"].str, nullptr, 16));
    return pes == 0xBD ? pes << 8 | sub : pes << 8;
}

}  // namespace

// Skipped when the discs or lsdvd are missing; each disc runs under its own trace so a failure
// names the disc.
TEST(ZovidadoInfo, AgreesWithLsdvdOnEveryDisc) {
    REQUIRE_DISCS();
    if (!HaveLsdvd()) GTEST_SKIP() << "lsdvd is not installed (scripts/install-deps installs it)";
    for (const std::string& name : ComparedDiscs()) {
        SCOPED_TRACE(name);
        CompareWithLsdvd(name);
    }
}

// Checks what lsdvd cannot tell against the manifest, over the manifest's folders only, so the ISO
// image is not covered here.
TEST(ZovidadoInfo, StreamIdsAndListTextsMatchTheManifest) {
    REQUIRE_DISCS();
    const Json manifest = Json::Parse(Slurp(DiscsDir() + "/MANIFEST.json"));
    for (const auto& [name, disc] : manifest["discs"].fields) {
        SCOPED_TRACE(name);
        const Output ours = Zovidado({"info", DiscsDir() + "/" + name, "--json"});
        ASSERT_EQ(ours.status, 0) << ours.err;
        const Json info = Json::Parse(ours.out);
        ASSERT_EQ(info["titles"].size(), disc["titles"].size());
        for (size_t t = 0; t < disc["titles"].size(); ++t) {
            const Json& want = disc["titles"][t];
            const Json& got = info["titles"][t];
            // A title is listed exactly when its manifest length is at least 3000 ms, and its
            // notListedReason is null exactly when it is listed.
            EXPECT_EQ(got["listed"].b, want["length_ms"].num >= 3000.0);
            EXPECT_EQ(got["notListedReason"].kind == Json::Null, got["listed"].b);
            ASSERT_EQ(got["chapters"].size(), want["chapters"].size());
            // Chapters are compared by their sector counts, which must match exactly.
            for (size_t c = 0; c < want["chapters"].size(); ++c)
                EXPECT_EQ(got["chapters"][c]["sectors"].Int(),
                          want["chapters"][c]["sectors"].Int());
            ASSERT_EQ(got["audio"].size(), want["audio"].size());
            for (size_t a = 0; a < want["audio"].size(); ++a) {
                EXPECT_EQ(got["audio"][a]["id"].Int(), ManifestId(want["audio"][a]));
                // For example "English(AC3 2ch)" gives the prefix "English"; a text with no '(' is
                // compared whole, since find returns npos.
                const std::string text = got["audio"][a]["text"].str;
                EXPECT_EQ(text.substr(0, text.find('(')), got["audio"][a]["languageName"].str);
            }
            // The manifest calls the subtitle streams subpictures; their ids are built the same
            // way as audio ids.
            ASSERT_EQ(got["subtitles"].size(), want["subpictures"].size());
            for (size_t s = 0; s < want["subpictures"].size(); ++s)
                EXPECT_EQ(got["subtitles"][s]["id"].Int(), ManifestId(want["subpictures"][s]));
        }
    }
}

TEST(ZovidadoInfo, TextOutputNamesTitlesChaptersAndTracks) {
    REQUIRE_DISCS();
    const Output r = Zovidado({"info", DiscsDir() + "/multi"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Looks for substrings of the text output: the title count, the title names, a short title's
    // not-listed line with its two-space separators, the chapter count, a quoted audio text and a
    // hex stream id.
    for (const char* part : {"4 titles", "Title_01", "Title_02  00:00:02.000  not listed: shorter",
                             "chapters: 3", "\"English(AC3 2ch)\"", "0xbd80"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

// The main feature is the longest title once copies are folded; a copy names the title whose
// cells it plays. On the extras disc title 3 plays title 2's cells in another order.
TEST(ZovidadoInfo, MarksTheMainFeatureAndTheCopies) {
    REQUIRE_DISCS();
    // main is the one title expected to be marked; a duplicateOf of 0 means the JSON value must be
    // null, and each text line must appear verbatim with its newline.
    const struct {
        const char* disc;
        int main;                      // 1-based
        std::vector<int> duplicateOf;  // per title, 0 for none
        std::vector<const char*> text;
    } cases[] = {
        {"extras",
         2,
         {0, 0, 2, 0},
         {"Title_01  00:00:04.000  listed\n", "Title_02  00:00:24.000  listed, main feature\n",
          "Title_03  00:00:24.000  listed, copy of Title_02 (plays the same cells)\n",
          "Title_04  00:00:05.000  listed\n"}},
        {"multi", 3, {0, 0, 0, 0}, {"Title_03  00:00:12.000  listed, main feature\n"}},
        {"sync", 1, {0, 0}, {"Title_01  00:00:12.000  listed, main feature\n"}},
        {"ntsc.iso", 1, {0}, {"Title_01  00:00:20.000  listed, main feature\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        const Output json = Zovidado({"info", DiscsDir() + "/" + c.disc, "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        const Json doc = Json::Parse(json.out);
        ASSERT_EQ(doc["titles"].size(), c.duplicateOf.size());
        for (size_t t = 0; t < c.duplicateOf.size(); ++t) {
            SCOPED_TRACE("title " + std::to_string(t + 1));
            const Json& title = doc["titles"][t];
            // Both keys must be present on every title, using null rather than leaving the key out
            // when there is no copy.
            ASSERT_TRUE(title.Has("mainFeature") && title.Has("duplicateOf"));
            EXPECT_EQ(title["mainFeature"].b, int(t) + 1 == c.main);
            if (c.duplicateOf[t] == 0)
                EXPECT_EQ(title["duplicateOf"].kind, Json::Null);
            else
                EXPECT_EQ(title["duplicateOf"].Int(), c.duplicateOf[t]);
        }
        const Output text = Zovidado({"info", DiscsDir() + "/" + c.disc});
        ASSERT_EQ(text.status, 0) << text.err;
        for (const char* line : c.text)
            EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
        // Restarting one past each hit finds every occurrence; exactly one is allowed, so extras'
        // title 3, as long as title 2, must not be marked as well.
        size_t marks = 0;
        for (size_t at = 0; (at = text.out.find("main feature", at)) != std::string::npos; ++at)
            ++marks;
        EXPECT_EQ(marks, 1u) << text.out;
    }
}

TEST(ZovidadoInfo, NotADvdExitsWithTwoAndSaysWhy) {
    REQUIRE_DISCS();
    // Each path is tried both in text mode and with --json.
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {DiscsDir() + "/nothing-here", "No such file"},
        {DiscsDir() + "/damaged/no-video-ts", "no VIDEO_TS"},
        {DiscsDir() + "/damaged/empty.iso", "empty"},
    };
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(c.path + (json ? " --json" : ""));
            const Output r =
                json ? Zovidado({"info", c.path, "--json"}) : Zovidado({"info", c.path});
            // Exit code 2 marks an unreadable disc, apart from 1 for bad arguments; standard
            // output stays empty even with --json, and standard error carries both the general
            // message and the case's reason.
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(r.out.empty()) << r.out;
            EXPECT_NE(r.err.find("not a readable DVD"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        }
    }
}

// Copies cut short (a VOB, an image) are described: their title is listed, marked damaged,
// with the length that can be read; an intact disc's title is not marked.
TEST(ZovidadoInfo, DamagedCopiesShowTheirReadableLength) {
    REQUIRE_DISCS();
    // readableMs may be off by up to 200 ms, and only the first title of each disc is checked.
    const struct {
        const char* disc;
        bool damaged;
        int64_t readableMs;  // about: cell 1 is whole (9.968 s), cell 2 cut
    } cases[] = {
        {"damaged/cut-vob", true, 10061},
        {"damaged/half.iso", true, 9594},
        {"damaged/noise-vob", false, 20000},
        {"ntsc.iso", false, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        const Output text = Zovidado({"info", DiscsDir() + "/" + c.disc});
        ASSERT_EQ(text.status, 0) << text.err;
        // The text output shows "damaged: " only for a damaged copy.
        EXPECT_EQ(text.out.find("damaged: ") != std::string::npos, c.damaged) << text.out;
        const Output json = Zovidado({"info", DiscsDir() + "/" + c.disc, "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        const Json doc = Json::Parse(json.out);
        const Json& t = doc["titles"][0];
        EXPECT_TRUE(t["listed"].b);
        EXPECT_EQ(t["damaged"].b, c.damaged);
        EXPECT_NEAR(double(t["readableMs"].Int()), double(c.readableMs), 200);
        // readableSectors falls below sectors exactly when the copy is damaged, so noise-vob reads
        // in full despite its folder.
        EXPECT_EQ(t["readableSectors"].Int() < t["sectors"].Int(), c.damaged);
    }
}

// Help exits with 0 and writes to standard output; each bad argument list exits with 1 and names
// its problem on standard error, with no arguments at all giving the usage text.
TEST(ZovidadoUsage, HelpListsTheCommandsAndBadArgumentsExitWithOne) {
    const Output help = Zovidado({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: zovidado"), std::string::npos);
    EXPECT_NE(help.out.find("info PATH [--json]"), std::string::npos);
    const Output infoHelp = Zovidado({"info", "--help"});
    EXPECT_EQ(infoHelp.status, 0);
    EXPECT_NE(infoHelp.out.find("--json"), std::string::npos);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{}, "Usage"},
        {{"frobnicate"}, "unknown command"},
        {{"info"}, "missing PATH"},
        {{"info", "a", "b"}, "one PATH"},
        {{"info", "a", "--jsn"}, "unknown option"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.message);
        const Output r = Zovidado(b.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    }
}
