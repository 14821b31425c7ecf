// CDVDStream over a simulated DVD library: which library calls each operation makes (none for
// a seek inside the buffered bytes), where the next byte comes from after a seek that lands
// early, the chapter length correction, stop positions, and the failure states.
#include "dvd/dvdstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A disc of three titles whose byte i of title t is Byte(t, i). Reading follows the library's
// contract: whole sectors, a seek lands `landBack` bytes before the sector holding the offset.
struct FakeLibrary {
    static constexpr int32_t kHandle = 7;
    static constexpr int32_t kTitleSectors[3][3] = {{10, 20, 30}, {5, 0, 0}, {40, 3, 7}};
    static constexpr int32_t kChapters[3] = {3, 1, 3};

    int opens = 0, closes = 0, seeks = 0, reads = 0, setAreas = 0, setStops = 0;
    int32_t areaTitle = -1, areaChapter = -1, stopTitle = -1, stopChapter = -1;
    int64_t areaStart = 0, stop = 0, pos = 0;  // bytes from the title's start
    int64_t landBack = 0;                      // extra bytes a seek lands before the sector
    int64_t failAt = -1;                       // a read reaching this title byte fails
    bool zeroOnce = false;                     // the next read returns 0 once
    bool failed = false;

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
        info->titleCount = 3;
        for (int t = 0; t < 3; ++t) {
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
        if (t < 0 || t > 2) return 0;
        areaStart = pos = ChapterStart(t, c);
        stop = ChapterStart(t, 3);
        return 1;
    }
    int32_t SetStop(int32_t, int32_t t, int32_t c) {
        ++setStops;
        stopTitle = t;
        stopChapter = c;
        if (areaTitle >= 0 && areaTitle <= 2 && t == areaTitle) stop = ChapterStart(t, c);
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
        if (failAt >= 0 && pos + n > failAt) {
            n = int32_t(std::max<int64_t>(0, (failAt - pos) / 2048 * 2048));
            failed = true;
            if (n == 0) return -1;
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

TEST_F(DVDStreamTest, ReadErrorGivesAShortReadThenSticksUntilASeek) {
    ASSERT_EQ(stream.SetArea(0, -1), S_OK);
    lib.failAt = 2048 * 12 + 5;  // sector 12 is unreadable
    EXPECT_EQ(ReadAndCheck(0, 0, 30000), 2048 * 12);
    EXPECT_EQ(stream.Size(), 2048 * 12);
    const int reads = lib.reads;
    EXPECT_EQ(ReadAndCheck(0, 0, 10, E_FAIL), 0);
    EXPECT_EQ(lib.reads, reads) << "the failed state answers without the library";
    EXPECT_EQ(stream.SetPointer(2048 * 12 + 100), E_FAIL)
        << "discarding up to it meets the bad sector";
    lib.failAt = -1;
    ASSERT_EQ(stream.SetPointer(4096), S_OK);
    EXPECT_EQ(ReadAndCheck(0, 4096, 100), 100) << "a seek through the library clears it";
}

TEST_F(DVDStreamTest, AReadOfNothingDoesNotStick) {
    ASSERT_EQ(stream.SetArea(0, -1), S_OK);
    lib.zeroOnce = true;
    EXPECT_EQ(ReadAndCheck(0, 0, 100, E_FAIL), 0);
    EXPECT_EQ(ReadAndCheck(0, 0, 100), 100) << "the next read asks the library again";
}

TEST_F(DVDStreamTest, ShortDiscardAfterAnEarlyLandingFails) {
    ASSERT_EQ(stream.SetArea(0, -1), S_OK);
    lib.landBack = 4096;
    lib.failAt = 2048 * 20;
    // Landing at sector 18 - 2, the discard meets the unreadable sector 20 before byte 42000.
    EXPECT_EQ(stream.SetPointer(2048 * 20 + 1000), E_FAIL);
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
