// CDVDStream over a simulated DVD library: which library calls each operation makes (none for
// a seek inside the buffered bytes), where the next byte comes from after a seek that lands
// early, the chapter length correction, stop positions, unreadable sectors and the failure
// states.
#include "dvd/dvdstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A disc of four titles whose byte i of title t is Byte(t, i). Reading follows the library's
// contract: whole sectors, a seek lands `landBack` bytes before the sector holding the offset,
// and a read that meets one of the `bad` sectors (a scratch: the medium gives EIO) delivers the
// good sectors before it, then fails until the next seek.
struct FakeLibrary {
    static constexpr int32_t kHandle = 7;
    static constexpr int32_t kTitleSectors[4][3] = {
        {10, 20, 30}, {5, 0, 0}, {40, 3, 7}, {20000, 0, 0}};
    static constexpr int32_t kChapters[4] = {3, 1, 3, 1};

    int opens = 0, closes = 0, seeks = 0, reads = 0, setAreas = 0, setStops = 0;
    int32_t areaTitle = -1, areaChapter = -1, stopTitle = -1, stopChapter = -1;
    int64_t areaStart = 0, stop = 0, pos = 0;      // bytes from the title's start
    int64_t landBack = 0;                          // extra bytes a seek lands before the sector
    std::vector<std::pair<int64_t, int64_t>> bad;  // unreadable title sectors [first, end)
    bool zeroOnce = false;                         // the next read returns 0 once
    bool failed = false;

    bool Bad(int64_t sector) const {
        for (auto [first, end] : bad)
            if (sector >= first && sector < end) return true;
        return false;
    }
    static uint8_t Byte(int t, int64_t i) { return uint8_t((i * 131 + (i >> 11) * 7 + t) & 0xFF); }
    static int64_t ChapterStart(int t, int c) {
        int64_t s = 0;
        for (int k = 0; k < c && k < kChapters[t]; ++k)
            s += kTitleSectors[t][k] * 2048LL;
        return s;
    }

    int32_t GetInfo(int32_t h, MyDVDInfo* info) {
        std::memset(info, 0, sizeof *info);
        if (h != kHandle) return 0;
        info->titleCount = 4;
        for (int t = 0; t < 4; ++t) {
            info->titles[t].chapterCount = kChapters[t];
            info->titles[t].durationMs = 1000.75 * (t + 1);
            for (int c = 0; c < kChapters[t]; ++c)
                info->titles[t].chapterSectors[c] = kTitleSectors[t][c];
        }
        return 1;
    }
    int32_t SetArea(int32_t, int32_t t, int32_t c) {
        ++setAreas;
        areaTitle = t;
        areaChapter = c;
        failed = false;
        if (t < 0 || t > 3) return 0;
        areaStart = pos = ChapterStart(t, c);
        stop = ChapterStart(t, 3);
        return 1;
    }
    int32_t SetStop(int32_t, int32_t t, int32_t c) {
        ++setStops;
        stopTitle = t;
        stopChapter = c;
        if (areaTitle >= 0 && areaTitle <= 3 && t == areaTitle) stop = ChapterStart(t, c);
        return 1;
    }
    int64_t Seek(int32_t, int64_t offset, int32_t) {
        ++seeks;
        if (offset < 0 || areaStart + offset > stop) return -1;
        const int64_t landed = std::max<int64_t>(0, offset / 2048 * 2048 - landBack);
        pos = areaStart + landed;
        failed = false;
        return landed;
    }
    int32_t Read(int32_t, unsigned char* buf, int32_t size) {
        ++reads;
        if (failed) return -1;
        if (zeroOnce) {
            zeroOnce = false;
            return 0;
        }
        int32_t n = int32_t(std::min<int64_t>(size / 2048 * 2048, stop - pos));
        for (int32_t at = 0; at < n; at += 2048)
            if (Bad((pos + at) / 2048)) {
                n = at;
                failed = true;
                if (n == 0) return -1;
                break;
            }
        for (int32_t i = 0; i < n; ++i)
            buf[i] = Byte(areaTitle, pos + i);
        pos += n;
        return std::max(n, 0);
    }
};

FakeLibrary* fake = nullptr;

const MyDVDFunctions kFake = {
    [](const char* p) -> int32_t {
        ++fake->opens;
        return p && std::strcmp(p, "/dev/sr0") == 0 ? FakeLibrary::kHandle : 0;
    },
    [](int32_t h, MyDVDInfo* i) { return fake->GetInfo(h, i); },
    [](int32_t h, int32_t t, int32_t c) { return fake->SetArea(h, t, c); },
    [](int32_t h, int32_t t, int32_t c) { return fake->SetStop(h, t, c); },
    [](int32_t h, int64_t o, int32_t w) { return fake->Seek(h, o, w); },
    [](int32_t h, unsigned char* b, int32_t n) { return fake->Read(h, b, n); },
    [](int32_t) { ++fake->closes; },
};

class DVDStreamTest : public testing::Test {
  protected:
    void SetUp() override {
        fake = &lib;
        ASSERT_EQ(stream.SetDvdReader(FakeLibrary::kHandle), S_OK);
    }
    void TearDown() override { fake = nullptr; }

    // Reads n bytes and checks them against title t from byte `at`; returns the count.
    LONG ReadAndCheck(int t, int64_t at, LONG n, HRESULT expect = S_OK) {
        std::vector<BYTE> buf(size_t(std::max<LONG>(n, 1)));
        LONG got = -1;
        EXPECT_EQ(stream.Read(buf.data(), n, FALSE_, &got), expect);
        for (LONG i = 0; i < got; ++i)
            if (buf[size_t(i)] != FakeLibrary::Byte(t, at + i)) {
                ADD_FAILURE() << "byte " << at + i << " of title " << t << " is wrong";
                break;
            }
        return got;
    }

    FakeLibrary lib;
    CDVDStream stream{&kFake};
};

int64_t TitleBytes(int t) {
    return FakeLibrary::ChapterStart(t, 3);
}

}  // namespace

TEST_F(DVDStreamTest, AdoptingAHandleSelectsTheWholeFirstTitle) {
    EXPECT_EQ(lib.areaTitle, 0);
    EXPECT_EQ(lib.areaChapter, 0);
    EXPECT_EQ(lib.stopTitle, 1);
    EXPECT_EQ(lib.stopChapter, 0);
    EXPECT_EQ(stream.Size(), TitleBytes(0));
    EXPECT_EQ(stream.Alignment(), 1u);
}

TEST_F(DVDStreamTest, AreaAndStopPositionPerSelection) {
    const struct {
        int32_t title, chapter;
        int32_t area[2], stop[2];
        int64_t length;
    } cases[] = {
        {2, -1, {2, 0}, {3, 0}, TitleBytes(2)},
        {2, 1, {2, 1}, {2, 2}, TitleBytes(2)},  // one chapter: still the whole title's size
        {0, 2, {0, 2}, {0, 3}, TitleBytes(0)},
        {1, -1, {1, 0}, {2, 0}, TitleBytes(1)},
        {9, -1, {9, 0}, {10, 0}, 0},  // not on the disc: no bytes, and no out-of-range access
        {-1, -1, {-1, 0}, {0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.title << "," << c.chapter);
        EXPECT_EQ(stream.SetArea(c.title, c.chapter), S_OK);
        EXPECT_EQ(lib.areaTitle, c.area[0]);
        EXPECT_EQ(lib.areaChapter, c.area[1]);
        EXPECT_EQ(lib.stopTitle, c.stop[0]);
        EXPECT_EQ(lib.stopChapter, c.stop[1]);
        LONGLONG available = -1;
        EXPECT_EQ(stream.Size(&available), c.length);
        EXPECT_EQ(available, c.length);
    }
}

TEST_F(DVDStreamTest, ReadsTheWholeTitleThenFailsAtTheEnd) {
    const int64_t total = TitleBytes(2);
    ASSERT_EQ(stream.SetArea(2, -1), S_OK);
    int64_t at = 0;
    while (at < total) {
        const LONG n = LONG(std::min<int64_t>(7777, total - at));
        ASSERT_EQ(ReadAndCheck(2, at, n), n);
        at += n;
    }
    LONG got = -1;
    BYTE b[16];
    EXPECT_EQ(stream.Read(b, 16, FALSE_, &got), E_FAIL);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(stream.Read(b, 0, FALSE_, &got), E_FAIL) << "a read of 0 bytes fails";
}

TEST_F(DVDStreamTest, SeeksInsideTheBufferMakeNoLibraryCall) {
    ASSERT_EQ(stream.SetArea(0, -1), S_OK);
    ASSERT_EQ(ReadAndCheck(0, 0, 100), 100);  // the buffer now holds bytes 100 .. 10239
    const int seeks = lib.seeks, reads = lib.reads;
    // Each step also reads one byte, which moves the position on by one.
    const struct {
        LONGLONG pos;
        bool libraryCall;
    } steps[] = {
        {100, false},                    // where we are
        {5000, false},                   // forward inside the buffer
        {10240, false},                  // exactly the end of the buffered bytes (the read refills)
        {10241, false}, {20480, false},  // the end of the new buffer
        {9000, true},                    // backwards: always the library
        {9001, false},  {30000, true},   // past the buffer
        {29999, true},
    };
    int expectSeeks = seeks;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.pos);
        ASSERT_EQ(stream.SetPointer(s.pos), S_OK);
        if (s.libraryCall) ++expectSeeks;
        EXPECT_EQ(lib.seeks, expectSeeks);
        EXPECT_EQ(ReadAndCheck(0, s.pos, 1), 1);
    }
    EXPECT_GT(lib.reads, reads);
}

TEST_F(DVDStreamTest, LandingBeforeTheOffsetStillDeliversTheRequestedByte) {
    for (const int64_t back : {int64_t(0), int64_t(2048), int64_t(18432), int64_t(61440)}) {
        SCOPED_TRACE(back);
        lib.landBack = back;  // the last one is further back than the 20480-byte scratch
        ASSERT_EQ(stream.SetArea(2, -1), S_OK);
        for (LONGLONG pos :
             {LONGLONG(70000), LONGLONG(70001), LONGLONG(81919), LONGLONG(2048 * 48)}) {
            ASSERT_EQ(stream.SetPointer(pos), S_OK) << pos;
            EXPECT_EQ(ReadAndCheck(2, pos, 3000), 3000) << pos;
        }
    }
}

TEST_F(DVDStreamTest, ChapterLengthIsCorrectedAtItsEnd) {
    ASSERT_EQ(stream.SetArea(2, 1), S_OK);  // chapter 1: 3 sectors
    EXPECT_EQ(stream.Size(), TitleBytes(2));
    const int64_t chapterStart = FakeLibrary::ChapterStart(2, 1);
    EXPECT_EQ(ReadAndCheck(2, chapterStart, 4000), 4000);
    EXPECT_EQ(stream.Size(), TitleBytes(2)) << "not before the end is reached";
    EXPECT_EQ(ReadAndCheck(2, chapterStart + 4000, 10000), 3 * 2048 - 4000) << "a short read";
    EXPECT_EQ(stream.Size(), 3 * 2048);
    EXPECT_EQ(ReadAndCheck(2, 0, 10, E_FAIL), 0);
    // Offsets count from the chapter's start.
    ASSERT_EQ(stream.SetPointer(10), S_OK);
    EXPECT_EQ(ReadAndCheck(2, chapterStart + 10, 10), 10);
    EXPECT_EQ(stream.SetPointer(3 * 2048 + 1), E_FAIL) << "past the chapter";
}

// Unreadable sectors are delivered as zeros, so that every byte after them keeps its place;
// reading tries again after a step that doubles while the failures go on (a good read starts
// it again at one sector), and the stretches are reported in bytes.
TEST_F(DVDStreamTest, UnreadableSectorsAreSkippedAsZerosAndReported) {
    ASSERT_EQ(stream.SetArea(2, -1), S_OK);  // 50 sectors
    lib.bad = {{12, 14}, {30, 31}};
    std::vector<BYTE> got(size_t(TitleBytes(2)) + 100);
    LONG n = 0;
    ASSERT_EQ(stream.Read(got.data(), LONG(got.size()), FALSE_, &n), S_OK);
    EXPECT_EQ(n, TitleBytes(2)) << "the whole title, to its end";
    EXPECT_EQ(stream.Size(), TitleBytes(2));
    // Sector 12 fails (step 1), then 13 (step 2: 13 and 14), then 15 reads; 30 fails alone.
    const std::vector<std::pair<int64_t, int64_t>> zeros = {{12, 15}, {30, 31}};
    for (int64_t i = 0; i < n; ++i) {
        const int64_t sector = i / 2048;
        const bool zero = std::any_of(zeros.begin(), zeros.end(), [&](auto z) {
            return sector >= z.first && sector < z.second;
        });
        if (got[size_t(i)] != (zero ? 0 : FakeLibrary::Byte(2, i))) {
            ADD_FAILURE() << "byte " << i << " (sector " << sector << ")";
            break;
        }
    }
    const auto stretches = stream.UnreadableStretches();
    ASSERT_EQ(stretches.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(stretches[k].begin, zeros[k].first * 2048);
        EXPECT_EQ(stretches[k].end, zeros[k].second * 2048);
        EXPECT_FALSE(stretches[k].gaveUp);
    }
    // Read again after a seek back: the same stretch, not a second one.
    ASSERT_EQ(stream.SetPointer(11 * 2048), S_OK);
    EXPECT_EQ(ReadAndCheck(2, 11 * 2048, 2048), 2048);
    ASSERT_EQ(stream.Read(got.data(), 4096, FALSE_, &n), S_OK);
    EXPECT_EQ(stream.UnreadableStretches().size(), 2u);
    // A new area forgets them.
    ASSERT_EQ(stream.SetArea(2, -1), S_OK);
    EXPECT_TRUE(stream.UnreadableStretches().empty());
}

// A long run of unreadable sectors: the steps grow to 512 sectors, and after 24 failed
// attempts in a row the stream gives up there. It ends at that point (a short read, then
// failures without asking the library), and the last stretch says it gave up.
TEST_F(DVDStreamTest, ALongUnreadableRunEndsTheStreamThere) {
    ASSERT_EQ(stream.SetArea(3, -1), S_OK);  // 20000 sectors
    lib.bad = {{100, 20000}};
    const int reads = lib.reads;
    std::vector<BYTE> got(size_t(TitleBytes(3)));
    LONG n = 0;
    ASSERT_EQ(stream.Read(got.data(), LONG(got.size()), FALSE_, &n), S_OK);
    // Steps 1, 2, 4 ... 512 (1023 sectors in 10 attempts), then 14 more of 512.
    const int64_t giveUpAt = (100 + 1023 + 14 * 512) * 2048LL;
    EXPECT_EQ(n, giveUpAt);
    EXPECT_EQ(stream.Size(), giveUpAt);
    EXPECT_LE(lib.reads - reads, 100 / 5 + 2 + CDVDStream::kGiveUpAttempts + 1)
        << "each attempt asks the medium once";
    const auto stretches = stream.UnreadableStretches();
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_EQ(stretches[0].begin, 100 * 2048);
    EXPECT_EQ(stretches[0].end, giveUpAt);
    EXPECT_TRUE(stretches[1].gaveUp);
    EXPECT_EQ(stretches[1].begin, giveUpAt);
    EXPECT_EQ(stretches[1].end, TitleBytes(3));
    const int after = lib.reads;
    EXPECT_EQ(ReadAndCheck(3, 0, 10, E_FAIL), 0);
    EXPECT_EQ(stream.SetPointer(giveUpAt + 4096), E_FAIL);
    EXPECT_EQ(lib.reads, after) << "after giving up, the library is not asked again";
    ASSERT_EQ(stream.SetPointer(4096), S_OK) << "what came before is still there";
    EXPECT_EQ(ReadAndCheck(3, 4096, 100), 100);
}

TEST_F(DVDStreamTest, AReadOfNothingDoesNotStick) {
    ASSERT_EQ(stream.SetArea(0, -1), S_OK);
    lib.zeroOnce = true;
    EXPECT_EQ(ReadAndCheck(0, 0, 100, E_FAIL), 0);
    EXPECT_EQ(ReadAndCheck(0, 0, 100), 100) << "the next read asks the library again";
}

TEST_F(DVDStreamTest, DiscardAfterAnEarlyLandingMeetsAnUnreadableSector) {
    ASSERT_EQ(stream.SetArea(0, -1), S_OK);
    lib.landBack = 4096;
    lib.bad = {{20, 60}};
    // Landing at sector 18 - 2, the discard meets the unreadable sector 20 before byte 42000:
    // it reads on as zeros to the offset, never from a wrong place.
    ASSERT_EQ(stream.SetPointer(2048 * 20 + 1000), S_OK);
    std::vector<BYTE> buf(100, 0xFF);
    LONG n = 0;
    ASSERT_EQ(stream.Read(buf.data(), 100, FALSE_, &n), S_OK);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 100);
    lib.bad.clear();
    lib.landBack = 0;
    ASSERT_EQ(stream.SetPointer(2048 * 20 + 1000), S_OK);
    EXPECT_EQ(ReadAndCheck(0, 2048 * 20 + 1000, 100), 100) << "a seek reads the medium again";
}

TEST_F(DVDStreamTest, DurationIsTheTitlesWholeMilliseconds) {
    ASSERT_EQ(stream.SetArea(2, 1), S_OK);
    EXPECT_EQ(stream.Duration(), 3002);
    ASSERT_EQ(stream.SetArea(17, -1), S_OK);
    EXPECT_EQ(stream.Duration(), 0);
}

TEST(DVDStreamHandles, OwnedHandlesAreClosedAndUnknownOnesRefused) {
    FakeLibrary lib;
    fake = &lib;
    {
        CDVDStream s(&kFake);
        BYTE b[4];
        LONG got = 0;
        EXPECT_EQ(s.Read(b, 4, FALSE_, &got), E_FAIL) << "no handle, no buffer";
        EXPECT_EQ(s.SetDvdReader(0), E_FAIL);
        EXPECT_EQ(s.SetDvdReader(99), E_FAIL);
        EXPECT_EQ(s.Handle(), 0);
        EXPECT_EQ(s.Load("/nowhere"), E_FAIL);
        ASSERT_EQ(s.Load("/dev/sr0"), S_OK);
        EXPECT_EQ(s.Size(), TitleBytes(0));
        EXPECT_EQ(s.SetDvdReader(99), E_FAIL) << "an unknown handle keeps the loaded disc";
        EXPECT_EQ(s.Handle(), FakeLibrary::kHandle);
        EXPECT_EQ(lib.closes, 0);
    }
    EXPECT_EQ(lib.closes, 1) << "a loaded disc is closed with the stream";
    {
        CDVDStream s(&kFake);
        ASSERT_EQ(s.SetDvdReader(FakeLibrary::kHandle), S_OK);
    }
    EXPECT_EQ(lib.closes, 1) << "an adopted handle is not";
    fake = nullptr;
}
