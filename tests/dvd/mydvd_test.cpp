// The DVD access library on the authored discs: which paths open, what the description holds,
// and that reading delivers exactly the title's cells, chapter by chapter, with seeks, stop
// positions and read errors of the medium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "disc_files.h"
#include "dvd/mydvd.h"

namespace fs = std::filesystem;
using namespace zv::test;

namespace {

// Five 2048-byte sectors; the library hands out whole sectors only, as the area test shows.
constexpr int kBuf = 10240;

// Owns a library handle for one test scope; 0 means the open failed, and then nothing is closed.
struct Handle {
    int32_t h = 0;
    explicit Handle(const std::string& path) : h(MyDVDOpen(path.c_str())) {}
    ~Handle() {
        if (h) MyDVDClose(h);
    }
};

// EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a value;
// the struct is heap-allocated and returned even when the call fails.
std::unique_ptr<MyDVDInfo> Info(int32_t h) {
    auto info = std::make_unique<MyDVDInfo>();
    EXPECT_EQ(MyDVDGetInfo(h, info.get()), 1);
    return info;
}

// Reads until the library reports the end (or an error); `last` gets the final result.
std::vector<uint8_t> ReadAll(int32_t h, int32_t* last = nullptr) {
    std::vector<uint8_t> out;
    uint8_t buf[kBuf];
    for (;;) {
        const int32_t n = MyDVDRead(h, buf, kBuf);
        if (n <= 0) {
            if (last) *last = n;
            return out;
        }
        out.insert(out.end(), buf, buf + n);
    }
}

// The byte size is the sum of the chapters' sectors times 2048, added up in 64 bits.
int64_t TitleBytes(const MyDVDTitleInfo& t) {
    int64_t n = 0;
    for (int c = 0; c < t.chapterCount; ++c)
        n += t.chapterSectors[c];
    return n * 2048;
}

// A scratch copy of a disc folder, removed afterwards.
struct ScratchCopy {
    fs::path dir;
    explicit ScratchCopy(const std::string& from) {
        // The process id plus a random number keeps parallel test runs from sharing a folder.
        dir = fs::temp_directory_path() / ("zv-dvd-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(std::random_device{}()));
        fs::copy(from, dir, fs::copy_options::recursive);
    }
    ~ScratchCopy() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

TEST(MyDVDOpen, AcceptsFolderVideoTsImageAndTrailingSlash) {
    ZV_REQUIRE_DISCS();
    for (const std::string& path : {Disc("ntsc"), Disc("ntsc/"), Disc("ntsc/VIDEO_TS"),
                                    Disc("ntsc/VIDEO_TS/"), Disc("ntsc.iso")}) {
        SCOPED_TRACE(path);
        Handle d(path);
        ASSERT_NE(d.h, 0) << MyDVDGetLastError();
        // A successful open leaves the last error empty rather than holding an earlier failure's
        // text.
        EXPECT_STREQ(MyDVDGetLastError(), "");
        EXPECT_EQ(Info(d.h)->titleCount, 1);
    }
}

TEST(MyDVDOpen, RejectsWhatIsNotAReadableDvdWithAReason) {
    ZV_REQUIRE_DISCS();
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {"", "no path"},
        {Disc("does-not-exist"), "No such file"},
        {Disc("damaged/no-video-ts"), "no VIDEO_TS folder"},
        {Disc("damaged/empty.iso"), "is empty"},
        {Disc("MANIFEST.txt"), "too short"},
        {Disc("MANIFEST.json"), ""},
        {"/dev/null", "VIDEO_TS.IFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MyDVDOpen(c.path.c_str()), 0);
        EXPECT_NE(std::string(MyDVDGetLastError()), "");
        EXPECT_NE(std::string(MyDVDGetLastError()).find(c.reason), std::string::npos)
            << MyDVDGetLastError();
    }
    EXPECT_EQ(MyDVDOpen(nullptr), 0);
}

TEST(MyDVDOpen, ImageDescribesAndReadsLikeItsFolder) {
    ZV_REQUIRE_DISCS();
    Handle folder(Disc("ntsc")), image(Disc("ntsc.iso"));
    ASSERT_NE(folder.h, 0);
    ASSERT_NE(image.h, 0);
    // Compares the whole struct byte for byte, so unused entries and padding must match as well.
    EXPECT_EQ(std::memcmp(Info(folder.h).get(), Info(image.h).get(), sizeof(MyDVDInfo)), 0);
    ASSERT_EQ(MyDVDSetArea(image.h, 0, 0), 1);
    // A stop at (title 1, chapter 0) is the next title's start, which ends the read at the end of
    // title 0.
    ASSERT_EQ(MyDvdSetStopPos(image.h, 1, 0), 1);
    const std::vector<RefTitle> ref = RefTitles(Disc("ntsc"));
    EXPECT_TRUE(ReadAll(image.h) ==
                RefBytes(Disc("ntsc"), ref[0], 0, ref[0].chapterFirstCell.size()));
}

// Whole titles and single chapters of every disc equal the cells read from the VOB files.
TEST(MyDVDRead, TitlesAndChaptersAreTheirCellsInOrder) {
    ZV_REQUIRE_DISCS();
    for (const std::string& name : DiscFolders()) {
        SCOPED_TRACE(name);
        Handle d(Disc(name));
        ASSERT_NE(d.h, 0) << MyDVDGetLastError();
        const auto info = Info(d.h);
        const std::vector<RefTitle> ref = RefTitles(Disc(name));
        ASSERT_EQ(size_t(info->titleCount), ref.size());
        for (int t = 0; t < info->titleCount; ++t) {
            SCOPED_TRACE("title " + std::to_string(t + 1));
            const MyDVDTitleInfo& ti = info->titles[t];
            ASSERT_EQ(size_t(ti.chapterCount), ref[t].chapterFirstCell.size());
            ASSERT_EQ(MyDVDSetArea(d.h, t, 0), 1);
            ASSERT_EQ(MyDvdSetStopPos(d.h, t + 1, 0), 1);
            // Starts at a non-zero value so the check below only passes when ReadAll ends with a
            // result of exactly 0.
            int32_t last = 1;
            const std::vector<uint8_t> whole = ReadAll(d.h, &last);
            EXPECT_EQ(last, 0);
            EXPECT_EQ(int64_t(whole.size()), TitleBytes(ti));
            EXPECT_TRUE(whole == RefBytes(Disc(name), ref[t], 0, ti.chapterCount));
            for (int c = 0; c < ti.chapterCount; ++c) {
                // Each chapter is read alone: the area starts at chapter c and the stop is chapter
                // c + 1 of the same title; for the last chapter that index lies past the end,
                // which the stop-position test shows ends at the title's end.
                ASSERT_EQ(MyDVDSetArea(d.h, t, c), 1);
                ASSERT_EQ(MyDvdSetStopPos(d.h, t, c + 1), 1);
                const std::vector<uint8_t> chapter = ReadAll(d.h);
                EXPECT_EQ(int64_t(chapter.size()), int64_t(ti.chapterSectors[c]) * 2048);
                EXPECT_TRUE(chapter == RefBytes(Disc(name), ref[t], c, c + 1)) << "chapter " << c;
            }
        }
    }
}

TEST(MyDVDRead, StopPositionsBoundTheArea) {
    ZV_REQUIRE_DISCS();
    Handle d(Disc("sample"));  // one title, three chapters
    ASSERT_NE(d.h, 0);
    const auto info = Info(d.h);
    const MyDVDTitleInfo& t = info->titles[0];
    ASSERT_EQ(t.chapterCount, 3);
    // The LL literal keeps the multiplication in 64 bits.
    const int64_t c0 = t.chapterSectors[0] * 2048LL, c1 = t.chapterSectors[1] * 2048LL,
                  c2 = t.chapterSectors[2] * 2048LL;
    const struct {
        int areaChapter, stopTitle, stopChapter;
        int64_t bytes;
    } cases[] = {
        {1, 0, 2, c1},            // one chapter
        {1, 0, 3, c1 + c2},       // to the last chapter's end
        {1, 0, 99, c1 + c2},      // past the last chapter: the title's end
        {0, 1, 0, c0 + c1 + c2},  // the next title's start: the whole title
        {2, 0, 1, 0},             // a stop before the area leaves nothing
        {1, 0, 1, 0},             // a stop at the area's start leaves nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "area (0," << c.areaChapter << ") stop (" << c.stopTitle
                                        << "," << c.stopChapter << ")");
        ASSERT_EQ(MyDVDSetArea(d.h, 0, c.areaChapter), 1);
        ASSERT_EQ(MyDvdSetStopPos(d.h, c.stopTitle, c.stopChapter), 1);
        int32_t last = 1;
        EXPECT_EQ(int64_t(ReadAll(d.h, &last).size()), c.bytes);
        EXPECT_EQ(last, 0);
        // A read after the end returns 0 again rather than an error.
        EXPECT_EQ(MyDVDRead(d.h, std::vector<uint8_t>(kBuf).data(), kBuf), 0)
            << "the end does not stick as an error";
    }
}

// Offsets count from the area's first byte, and the result is rounded down to a sector boundary;
// 2049 gives 2048 and 123456 gives 60 × 2048 = 122880.
TEST(MyDVDSeek, LandsOnTheSectorAtOrBeforeTheOffset) {
    ZV_REQUIRE_DISCS();
    Handle d(Disc("long"));
    ASSERT_NE(d.h, 0);
    const auto info = Info(d.h);
    const MyDVDTitleInfo& t = info->titles[0];
    const std::vector<RefTitle> ref = RefTitles(Disc("long"));
    // Area: chapter 1 to the end; offsets count from the chapter's first byte.
    ASSERT_EQ(MyDVDSetArea(d.h, 0, 1), 1);
    ASSERT_EQ(MyDvdSetStopPos(d.h, 1, 0), 1);
    const std::vector<uint8_t> area = RefBytes(Disc("long"), ref[0], 1, 3);
    const int64_t end = int64_t(t.chapterSectors[1] + t.chapterSectors[2]) * 2048;
    ASSERT_EQ(int64_t(area.size()), end);
    // `end` itself is a valid seek target, and a read there returns 0; `end - 1` lands on the last
    // sector's start.
    const int64_t offsets[] = {0, 1, 2047, 2048, 2049, 123456, end - 1, end};
    for (int64_t off : offsets) {
        SCOPED_TRACE(off);
        const int64_t r = MyDVDSeek(d.h, off, 0);
        EXPECT_EQ(r, off / 2048 * 2048);
        uint8_t buf[kBuf];
        const int32_t n = MyDVDRead(d.h, buf, kBuf);
        if (r == end) {
            EXPECT_EQ(n, 0);
        } else {
            ASSERT_GT(n, 0);
            EXPECT_EQ(std::memcmp(buf, area.data() + r, size_t(n)), 0);
        }
    }
    // Offsets below 0 or past the area's end are refused with a negative result.
    for (int64_t bad : {int64_t(-1), end + 1, end + 4096}) {
        SCOPED_TRACE(bad);
        EXPECT_LT(MyDVDSeek(d.h, bad, 0), 0);
    }
    EXPECT_LT(MyDVDSeek(d.h, 0, 1), 0) << "only origin 0 is defined";
}

TEST(MyDVDRead, UnreadableSectorGivesShortReadThenFailureUntilASeek) {
    ZV_REQUIRE_DISCS();
    // The test truncates a VOB, so it works on a scratch copy and leaves the shared disc intact.
    ScratchCopy copy(Disc("ntsc"));
    Handle d(copy.dir.string());
    ASSERT_NE(d.h, 0);
    ASSERT_EQ(MyDVDSetArea(d.h, 0, 0), 1);
    ASSERT_EQ(MyDvdSetStopPos(d.h, 1, 0), 1);
    const std::vector<RefTitle> ref = RefTitles(copy.dir.string());
    const std::vector<uint8_t> whole = RefBytes(copy.dir.string(), ref[0], 0, 2);
    // The medium loses everything from the middle of sector 1000 of the VOB on, after the
    // disc was opened (as a scratched disc fails while it is read).
    const uint32_t firstCell = ref[0].cells[0].first;
    // The title's first cell begins at the VOB's first sector, so sector 1000 of the VOB is sector
    // 1000 of the title.
    ASSERT_EQ(firstCell, 0u);
    // 1000 full sectors plus 700 bytes of sector 1000; the partial sector must not be delivered,
    // so exactly 1000 × 2048 bytes come out before the error.
    fs::resize_file(copy.dir / "VIDEO_TS/VTS_01_1.VOB", 1000 * 2048 + 700);
    int32_t last = 1;
    const std::vector<uint8_t> got = ReadAll(d.h, &last);
    EXPECT_LT(last, 0) << "a read error, not the end of the title";
    EXPECT_EQ(got.size(), size_t(1000 * 2048));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
    uint8_t buf[kBuf];
    EXPECT_LT(MyDVDRead(d.h, buf, kBuf), 0) << "the error sticks";
    // A seek to sector 2 clears the error, and the next read is a full kBuf taken from that point.
    ASSERT_EQ(MyDVDSeek(d.h, 4096, 0), 4096);
    ASSERT_EQ(MyDVDRead(d.h, buf, kBuf), kBuf) << "a seek clears it";
    EXPECT_EQ(std::memcmp(buf, whole.data() + 4096, kBuf), 0);
}

// Copies cut short (a VOB cut in half, an image cut in half) open: the title keeps its whole
// layout and says how much of it lies inside the files; reading gives the intact disc's bytes
// up to the cut, then fails there and after it, however far a seek goes.
TEST(MyDVDRead, CutCopiesReadUpToTheCut) {
    ZV_REQUIRE_DISCS();
    Handle intact(Disc("ntsc"));
    ASSERT_NE(intact.h, 0);
    ASSERT_EQ(MyDVDSetArea(intact.h, 0, 0), 1);
    // The intact title's bytes are the reference for both damaged copies.
    const std::vector<uint8_t> whole = ReadAll(intact.h);
    const int64_t sectors = int64_t(whole.size() / 2048);
    for (const char* name : {"damaged/cut-vob", "damaged/half.iso"}) {
        SCOPED_TRACE(name);
        Handle d(Disc(name));
        ASSERT_NE(d.h, 0) << MyDVDGetLastError();
        const MyDVDTitleInfo t = Info(d.h)->titles[0];
        ASSERT_EQ(t.chapterCount, 2);
        // The cut copy still reports every sector of the layout, while readableSectors counts only
        // those inside the files.
        EXPECT_EQ(t.chapterSectors[0] + t.chapterSectors[1], sectors);
        EXPECT_EQ(t.durationMs, 20000.0);
        EXPECT_GT(t.readableSectors, sectors / 3);
        EXPECT_LT(t.readableSectors, sectors * 2 / 3);
        // Cell 1 (9.968 s) is whole; cell 2 counts in proportion to what is left of it.
        EXPECT_NEAR(t.readableMs, 20000.0 * t.readableSectors / double(sectors), 1000);
        ASSERT_EQ(MyDVDSetArea(d.h, 0, 0), 1);
        int32_t last = 0;
        const std::vector<uint8_t> got = ReadAll(d.h, &last);
        EXPECT_LT(last, 0) << "a read error, not the end of the title";
        ASSERT_EQ(got.size(), size_t(t.readableSectors) * 2048);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
        uint8_t buf[kBuf];
        // Seeks past the cut succeed, but reading at the sector after the readable ones, and at
        // the last sector, fails.
        for (int64_t at : {int64_t(t.readableSectors) + 1, sectors - 1}) {
            ASSERT_EQ(MyDVDSeek(d.h, at * 2048, 0), at * 2048);
            EXPECT_LT(MyDVDRead(d.h, buf, kBuf), 0) << "sector " << at;
        }
    }
}

TEST(MyDVDRead, NoiseInAVobIsDeliveredAsIs) {
    ZV_REQUIRE_DISCS();
    Handle d(Disc("damaged/noise-vob"));
    ASSERT_NE(d.h, 0) << MyDVDGetLastError();
    ASSERT_EQ(MyDVDSetArea(d.h, 0, 0), 1);
    ASSERT_EQ(MyDvdSetStopPos(d.h, 1, 0), 1);
    const std::vector<RefTitle> ref = RefTitles(Disc("damaged/noise-vob"));
    // Corrupt VOB content is not checked or repaired; the bytes match the files exactly.
    EXPECT_TRUE(ReadAll(d.h) == RefBytes(Disc("damaged/noise-vob"), ref[0], 0, 2));
}

TEST(MyDVDHandles, UnknownAndClosedHandlesFailSafely) {
    ZV_REQUIRE_DISCS();
    const int32_t h = MyDVDOpen(Disc("ntsc").c_str());
    ASSERT_NE(h, 0);
    MyDVDClose(h);
    MyDVDClose(h);  // twice is harmless
    uint8_t buf[kBuf];
    // The closed handle, 0, a negative value and a number never handed out must all be refused
    // alike.
    for (int32_t bad : {h, int32_t(0), int32_t(-5), int32_t(123456789)}) {
        SCOPED_TRACE(bad);
        auto info = std::make_unique<MyDVDInfo>();
        // The 0x55 fill shows that a failed GetInfo clears the struct instead of leaving it
        // untouched.
        std::memset(info.get(), 0x55, sizeof *info);
        EXPECT_EQ(MyDVDGetInfo(bad, info.get()), 0);
        EXPECT_EQ(info->titleCount, 0) << "zero-filled";
        EXPECT_EQ(MyDVDSetArea(bad, 0, 0), 0);
        EXPECT_EQ(MyDvdSetStopPos(bad, 1, 0), 0);
        EXPECT_LT(MyDVDSeek(bad, 0, 0), 0);
        EXPECT_LT(MyDVDRead(bad, buf, kBuf), 0);
    }
    const int32_t again = MyDVDOpen(Disc("ntsc").c_str());
    // A new open after a close gets a new number, so a stale handle cannot reach the new disc.
    EXPECT_NE(again, h) << "handles are not reused";
    MyDVDClose(again);
}

TEST(MyDVDHandles, ReadingWithoutAValidAreaFails) {
    ZV_REQUIRE_DISCS();
    Handle d(Disc("multi"));
    ASSERT_NE(d.h, 0);
    uint8_t buf[kBuf];
    // A fresh handle has no area, so both read and seek fail until SetArea succeeds.
    EXPECT_LT(MyDVDRead(d.h, buf, kBuf), 0) << "no area yet";
    EXPECT_LT(MyDVDSeek(d.h, 0, 0), 0);
    const struct {
        int title, chapter;
    } bad[] = {{-1, 0}, {4, 0}, {0, -1}, {0, 1}, {2, 3}, {1000, 1000}};
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b.title << "," << b.chapter);
        EXPECT_EQ(MyDVDSetArea(d.h, b.title, b.chapter), 0);
        // A refused SetArea leaves no readable area behind.
        EXPECT_LT(MyDVDRead(d.h, buf, kBuf), 0);
    }
    ASSERT_EQ(MyDVDSetArea(d.h, 2, 2), 1);
    // A buffer smaller than one sector is refused; 2148 bytes give exactly one sector and the
    // extra 100 are left unused.
    EXPECT_LT(MyDVDRead(d.h, buf, 2047), 0) << "less than one sector";
    EXPECT_EQ(MyDVDRead(d.h, buf, 2048 + 100), 2048) << "whole sectors only";
    EXPECT_LT(MyDVDRead(d.h, nullptr, kBuf), 0);
}

// A streaming thread reads while the UI thread asks for the description and finally closes
// the disc: the reader sees the data and then failures, never a crash.
TEST(MyDVDHandles, CloseWhileAnotherThreadReads) {
    ZV_REQUIRE_DISCS();
    const int32_t h = MyDVDOpen(Disc("long").c_str());
    ASSERT_NE(h, 0);
    ASSERT_EQ(MyDVDSetArea(h, 0, 0), 1);
    ASSERT_EQ(MyDvdSetStopPos(h, 1, 0), 1);
    // Atomics because the reader thread and the test thread both touch these counters.
    std::atomic<int64_t> bytes{0};
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        uint8_t buf[kBuf];
        for (;;) {
            const int32_t n = MyDVDRead(h, buf, kBuf);
            if (n < 0) failed = true;
            if (n <= 0) break;
            bytes += n;
        }
    });
    auto info = std::make_unique<MyDVDInfo>();
    // Keeps asking for the description until the reader has delivered about a megabyte or failed,
    // so the close happens while reading is still going on.
    while (bytes < 1000000 && !failed)
        MyDVDGetInfo(h, info.get());
    MyDVDClose(h);
    reader.join();
    // Only requires that some data arrived; after the close the reader may end with 0 or a
    // failure.
    EXPECT_GT(bytes.load(), 0);
}
