// Exactness against a peer: for each stream of a title, the payloads the splitter delivers,
// one after another, equal the elementary stream that the ffmpeg command line copies out of
// the same VOB, and the LPCM samples and subpicture units equal a plain walk over the packets.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "demux/mpegsplitter.h"
#include "discs.h"
#include "filters.h"

using namespace zvtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<BYTE> ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
}

// ffmpeg -i VOB -map 0:<map> -c <codec> -f <format> OUT; empty on failure.
std::vector<BYTE> FfmpegExtract(const std::string& vob, const std::string& map,
                                const std::string& format, const std::string& codec = "copy") {
    const fs::path out = fs::temp_directory_path() /
                         ("zv-demux-" + std::to_string(::getpid()) + "-" + format + ".out");
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + vob +
                            "' -map '0:" + map + "' -c " + codec + " -f " + format + " '" +
                            out.string() + "' 2>/dev/null";
    std::vector<BYTE> r;
    if (std::system(cmd.c_str()) == 0) r = ReadFile(out);
    fs::remove(out);
    return r;
}

// A plain walk over the packs of a program stream: the payloads of one private-stream-1
// substream without their `skip` header bytes (substream byte, and for LPCM the frame count,
// first access pointer and the 3 bytes of attributes).
std::vector<BYTE> PrivateStream(const std::vector<BYTE>& ps, BYTE sub, size_t skip) {
    std::vector<BYTE> r;
    size_t i = 0;
    while (i + 6 <= ps.size()) {
        if (ps[i] != 0 || ps[i + 1] != 0 || ps[i + 2] != 1) {
            ++i;
            continue;
        }
        const BYTE id = ps[i + 3];
        if (id == 0xBA) {
            i += 14 + (ps[i + 13] & 7);
            continue;
        }
        const size_t len = size_t(ps[i + 4]) << 8 | ps[i + 5];
        const size_t end = i + 6 + len;
        if (id == 0xBD && end <= ps.size()) {
            const size_t payload = i + 9 + ps[i + 8];
            if (payload + skip <= end && ps[payload] == sub)
                r.insert(r.end(), ps.begin() + long(payload + skip), ps.begin() + long(end));
        }
        i = end;
    }
    return r;
}

// The payloads the splitter delivers on output pin `pin` with the stream whose name ends in
// `suffix` enabled; with `range`, the title's length as the conversion sets it.
std::vector<BYTE> Delivered(const Disc& disc, int pin, const std::wstring& suffix,
                            bool range = false) {
    Rig rig(MakeTitleReader(disc, 0), &disc.title(0));
    EXPECT_EQ(rig.connected, S_OK);
    if (range) {
        const auto ms = int64_t(disc.title(0).durationMs);
        rig.as<IMyMpegSplitter>()->SetTimeRange(0, ms, ms);
    }
    PayloadSink* sink = nullptr;
    auto sinkF = MakePayloadSink(3, &sink);
    rig.SetSink(sinkF.get());
    EXPECT_EQ(rig.Connect(pin, sink->In(pin)), S_OK);
    auto ss = rig.as<IAMStreamSelect>();
    DWORD n = 0;
    ss->Count(&n);
    bool found = false;
    for (DWORD i = 0; i < n; ++i) {
        WCHAR* name = nullptr;
        ss->Info(LONG(i), nullptr, nullptr, nullptr, nullptr, &name, nullptr, nullptr);
        std::wstring s(name);
        CoTaskMemFree(name);
        if (s.size() >= suffix.size() &&
            s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) {
            EXPECT_EQ(ss->Enable(LONG(i), AMSTREAMSELECTENABLE_ENABLE), S_OK);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    rig.Run();
    EXPECT_TRUE(sink->WaitAllEnded(30s));
    auto bytes = sink->Bytes(pin);
    rig.Stop();
    return bytes;
}

// Index of the first difference (or the shorter length), for a readable failure.
size_t FirstDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return size_t(ia - a.begin());
}

}  // namespace

TEST(MpegSplitterExactness, StreamsEqualTheFfmpegCopy) {
    ZV_REQUIRE_DISCS();
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg missing";

    struct Case {
        const char* disc;
        int pin;
        std::wstring suffix;
        std::string map, format;
    } cases[] = {
        {"pal", 0, L"(0000,e0,00)", "v:0", "mpeg2video"},
        {"pal", 1, L"(0000,bd,80)", "#0x80", "ac3"},
        {"pal", 1, L"(0000,c0,00)", "#0x1c0", "mp2"},
        {"dts", 1, L"(0000,bd,88)", "#0x88", "dts"},
        {"dts", 1, L"(0000,bd,80)", "#0x80", "ac3"},
        {"ntsc", 0, L"(0000,e0,00)", "v:0", "mpeg2video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disc) + " " + c.format + " " + c.map);
        Disc disc(c.disc);
        ASSERT_TRUE(disc.ok());
        const std::string vob = DiscsDir() + "/" + c.disc + "/VIDEO_TS/VTS_01_1.VOB";
        const auto expected = FfmpegExtract(vob, c.map, c.format);
        ASSERT_FALSE(expected.empty());
        // Without a range (the whole title), and with the title's length as the range.
        for (bool range : {false, true}) {
            const auto delivered = Delivered(disc, c.pin, c.suffix, range);
            EXPECT_EQ(delivered.size(), expected.size()) << "range " << range;
            EXPECT_TRUE(delivered == expected) << "range " << range << ", first difference at byte "
                                               << FirstDifference(delivered, expected);
        }
    }
}

TEST(MpegSplitterExactness, LpcmSamplesAndSubpictureUnits) {
    // LPCM: the samples after the 3-byte header of every packet, as the packets carry them
    // (big-endian 16-bit for these titles). Subpictures: the units after the substream byte.
    ZV_REQUIRE_DISCS();
    struct Case {
        const char* disc;
        int pin;
        std::wstring suffix;
        BYTE sub;
        size_t skip;
    } cases[] = {
        {"pal", 1, L"(0000,bd,a0)", 0xA0, 7},
        {"dts", 1, L"(0000,bd,a0)", 0xA0, 7},
        {"pal", 2, L"(0000,bd,20)", 0x20, 1},
        {"pal", 2, L"(0000,bd,21)", 0x21, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disc) + " " + std::to_string(c.sub));
        Disc disc(c.disc);
        ASSERT_TRUE(disc.ok());
        const auto vob = ReadFile(DiscsDir() + "/" + c.disc + "/VIDEO_TS/VTS_01_1.VOB");
        const auto expected = PrivateStream(vob, c.sub, c.skip);
        ASSERT_FALSE(expected.empty());
        const auto delivered = Delivered(disc, c.pin, c.suffix);
        EXPECT_EQ(delivered.size(), expected.size());
        EXPECT_TRUE(delivered == expected)
            << "first difference at byte " << FirstDifference(delivered, expected);
    }
    // ffmpeg: a stream copy keeps the 3-byte LPCM header of every packet in the output, so the
    // samples are taken by decoding to big-endian 16-bit, which for 16-bit DVD LPCM gives the
    // packets' sample bytes unchanged.
    if (std::system("ffmpeg -version >/dev/null 2>&1") == 0) {
        Disc disc("pal");
        const auto fromFfmpeg =
            FfmpegExtract(DiscsDir() + "/pal/VIDEO_TS/VTS_01_1.VOB", "#0xa0", "s16be", "pcm_s16be");
        const auto delivered = Delivered(disc, 1, L"(0000,bd,a0)");
        EXPECT_TRUE(delivered == fromFfmpeg)
            << delivered.size() << " vs " << fromFfmpeg.size() << ", first difference at byte "
            << FirstDifference(delivered, fromFfmpeg);
    }
}
