/*
 * Finds the authored discs through environment variables, runs shell commands, reads files, and
 * turns lsdvd -x text and VOB bytes into the structs the tests compare with the design table.
 * ParseLsdvd works line by line: each Title line opens a new entry, and the indented lines after
 * it fill in that most recent entry. WalkProgramStream steps from one start code to the next,
 * skipping pack headers and end codes and recording each PES packet's bounds, substream and PTS.
 * On a missing start code or a packet past the end it fails the calling test and returns what it
 * has so far.
 */
#include "disc_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace zvdisc {

std::string DiscsDir() {
    const char* d = std::getenv("ZV_DISCS_DIR");
    return d ? d : "";
}

std::string SourceDir() {
    const char* d = std::getenv("ZV_SOURCE_DIR");
    return d ? d : "";
}

std::string DiscPath(const std::string& relative) {
    return DiscsDir() + "/" + relative;
}

bool HaveDiscs() {
    // An unset variable is rejected before the filesystem is touched, since DiscPath would
    // otherwise build a path from the root; only the MANIFEST.json marker counts as a present set.
    return !DiscsDir().empty() && fs::exists(DiscPath("MANIFEST.json"));
}

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    // Only standard output is read; standard error passes through unless the command redirects it.
    // If popen fails, status stays -1 and out stays empty.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    // Reads to end of file before pclose, so a child with a lot of output never blocks on a full
    // pipe while pclose waits for it.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = ::pclose(p);
    // An exit code only for a normal exit; death by signal or a pclose error gives -1.
    r.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector, not an error; callers check the size.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

namespace {

double Clock(const std::string& hh, const std::string& mm, const std::string& ss) {
    // Example: "00", "01", "15.500" gives 0 + 60 + 15.5 = 75.5 seconds.
    return std::stoi(hh) * 3600.0 + std::stoi(mm) * 60.0 + std::stod(ss);
}

}  // namespace

std::vector<LsdvdTitle> ParseLsdvd(const std::string& text) {
    // Compiled once; each pattern matches one kind of lsdvd -x line, and its groups are read by
    // position below.
    static const std::regex title(
        R"(^Title: \d+, Length: (\d+):(\d+):([\d.]+) Chapters: (\d+), Cells: \d+, )"
        R"(Audio streams: (\d+), Subpictures: (\d+))");
    static const std::regex vts(R"(^\s+VTS: (\d+), TTN: \d+, FPS: [\d.]+, Format: (\w+), )"
                                R"(Aspect ratio: ([\d/]+))");
    static const std::regex audio(
        R"(^\s+Audio: \d+, Language: (\S*) - .*, Format: (\w+)\s*, Frequency: (\d+), .*)"
        R"(Channels: (\d+), .*Stream id: 0x([0-9a-fA-F]+))");
    static const std::regex chapter(R"(^\s+Chapter: \d+, Length: (\d+):(\d+):([\d.]+))");
    static const std::regex subtitle(
        R"(^\s+Subtitle: \d+, Language: (\S*) - .*Stream id: 0x([0-9a-fA-F]+))");

    std::vector<LsdvdTitle> titles;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, title)) {
            LsdvdTitle t;
            t.length = Clock(m[1], m[2], m[3]);
            t.chapterCount = std::stoi(m[4]);
            t.audioCount = std::stoi(m[5]);
            t.subpictureCount = std::stoi(m[6]);
            titles.push_back(t);
        } else if (titles.empty()) {
            continue;
        } else if (std::regex_search(line, m, vts)) {
            titles.back().vts = std::stoi(m[1]);
            titles.back().standard = m[2];
            titles.back().aspect = m[3];
        } else if (std::regex_search(line, m, audio)) {
            // The stream id group is the hex digits after 0x, read in base 16: "a1" gives 161.
            titles.back().audio.push_back(
                {m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5], nullptr, 16)});
        } else if (std::regex_search(line, m, chapter)) {
            titles.back().chapterLengths.push_back(Clock(m[1], m[2], m[3]));
        } else if (std::regex_search(line, m, subtitle)) {
            titles.back().subtitles.push_back({m[1], std::stoi(m[2], nullptr, 16)});
        }
    }
    return titles;
}

std::optional<std::vector<LsdvdTitle>> Lsdvd(const std::string& path) {
    // Standard error is discarded; any nonzero exit means the disc could not be read.
    const CommandResult r = RunCommand("lsdvd -x " + ShellQuote(path) + " 2>/dev/null");
    if (r.status != 0) return std::nullopt;
    return ParseLsdvd(r.out);
}

std::vector<Pes> WalkProgramStream(const std::vector<uint8_t>& b) {
    std::vector<Pes> out;
    size_t pos = 0;
    const size_t n = b.size();
    // Six bytes are needed for start code, id and length; a shorter tail is dropped without
    // failure.
    while (pos + 6 <= n) {
        if (b[pos] != 0 || b[pos + 1] != 0 || b[pos + 2] != 1) {
            ADD_FAILURE() << "no start code at offset " << pos;
            return out;
        }
        const int id = b[pos + 3];
        if (id == 0xBA) {  // MPEG-2 pack header: 14 bytes and stuffing
            if (pos + 14 > n) break;
            // The low three bits of byte 13 count stuffing bytes: 0xF8 there gives 0, so pos
            // advances exactly 14.
            pos += 14 + (b[pos + 13] & 7);
            continue;
        }
        if (id == 0xB9) {
            // The end code is only the four-byte start code, with no length field.
            pos += 4;
            continue;
        }
        Pes p;
        p.offset = pos;
        p.streamId = id;
        // The length counts the bytes after itself: 0x07EC (2028) puts the end at pos + 2034.
        p.end = pos + 6 + (size_t(b[pos + 4]) << 8 | b[pos + 5]);
        if (p.end > n) {
            ADD_FAILURE() << "PES packet at offset " << pos << " runs past the end";
            return out;
        }
        p.payload = pos + 6;
        // Streams with the optional PES header (ISO/IEC 13818-1, table 2-21).
        const bool header = id == 0xBD || (id >= 0xC0 && id <= 0xEF);
        if (header) {
            // Byte 8 is the header data length, so the payload follows the nine fixed bytes plus
            // that many.
            p.payload = pos + 9 + b[pos + 8];
            if (b[pos + 7] & 0x80) {
                const uint8_t* t = &b[pos + 9];
                p.ptsOffset = pos + 9;
                // Bit 0x80 of byte 7 flags a PTS; its 33 bits are spread over five bytes with
                // marker bits, and the shifts drop the markers: bits 32 to 30 from t[0], 29 to 22
                // from t[1], 21 to 15 from t[2], 14 to 7 from t[3], 6 to 0 from t[4].
                p.pts = int64_t(t[0] >> 1 & 7) << 30 | int64_t(t[1]) << 22 |
                        int64_t(t[2] >> 1) << 15 | int64_t(t[3]) << 7 | t[4] >> 1;
            }
        }
        // The substream is taken only when the payload is not empty.
        if (id == 0xBD && p.payload < p.end) p.substream = b[p.payload];
        out.push_back(p);
        pos = p.end;
    }
    return out;
}

}  // namespace zvdisc
