// The cached byte and bit reader.
#include <gtest/gtest.h>

#include <numeric>

#include "demux/basesplitterfile.h"
#include "testreader.h"

using namespace zvtest;

namespace {

std::vector<BYTE> Pattern(size_t n) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = BYTE(i * 7 + (i >> 8));
    return v;
}

// A reader whose Length fails.
class BrokenLengthReader final : public TestReader {
  public:
    int64_t DataSize() const override { return 0; }
    bool ReadAt(int64_t, int64_t, BYTE*) override { return false; }
    HRESULT Length(LONGLONG*, LONGLONG*) override { return E_HANDLE; }
};

}  // namespace

TEST(SplitterFile, ConstructionErrors) {
    HRESULT hr = S_OK;
    { CBaseSplitterFile f(nullptr, hr); }
    EXPECT_EQ(hr, E_UNEXPECTED);

    auto broken = MakeComObject<TestReader, BrokenLengthReader>();
    { CBaseSplitterFile f(broken.get(), hr); }
    EXPECT_EQ(hr, E_HANDLE);

    auto negative = MakeMemReader(Pattern(10));
    negative->reportedLength = -5;
    { CBaseSplitterFile f(negative.get(), hr); }
    EXPECT_EQ(hr, E_FAIL);

    auto ok = MakeMemReader(Pattern(10));
    CBaseSplitterFile f(ok.get(), hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(f.GetLength(), 10);
    EXPECT_TRUE(f.IsRandomAccess());
    EXPECT_FALSE(f.IsStreaming());
}

TEST(SplitterFile, BytesAndBitsFollowTheData) {
    const auto data = Pattern(300000);
    auto r = MakeMemReader(data);
    HRESULT hr;
    CBaseSplitterFile f(r.get(), hr);
    ASSERT_EQ(hr, S_OK);

    // Bits, most significant first; a peek leaves them in place.
    EXPECT_EQ(f.ReadBits(4, true), uint64_t(data[0] >> 4));
    EXPECT_EQ(f.ReadBits(4), uint64_t(data[0] >> 4));
    EXPECT_EQ(f.GetPos(), 1);  // a partly read byte counts as read
    EXPECT_EQ(f.ReadBits(12), uint64_t((data[0] & 15) << 8 | data[1]));
    EXPECT_EQ(f.GetPos(), 2);
    EXPECT_EQ(f.ReadBits(32, true),
              uint64_t(data[2]) << 24 | data[3] << 16 | data[4] << 8 | data[5]);
    EXPECT_EQ(f.GetPos(), 2);  // peeked bytes do not count as read

    // Byte reads continue after the bit buffer's whole bytes.
    std::vector<BYTE> buf(200000);
    ASSERT_EQ(f.ReadBytes(buf.data(), 200000), S_OK);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 2));
    EXPECT_EQ(f.GetPos(), 200002);

    // Backwards into a region the cache no longer holds, then a read across the cache end.
    f.SeekTo(65530);
    ASSERT_EQ(f.ReadBytes(buf.data(), 20), S_OK);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 20, data.begin() + 65530));

    // Seeks clamp to the data.
    f.SeekTo(-4);
    EXPECT_EQ(f.GetPos(), 0);
    f.SeekTo(1 << 30);
    EXPECT_EQ(f.GetPos(), 300000);
    EXPECT_EQ(f.GetRemaining(), 0);
}

TEST(SplitterFile, LargeReadsBypassTheCacheInWholeBlocks) {
    auto r = MakeMemReader(Pattern(1 << 20));
    HRESULT hr;
    CBaseSplitterFile f(r.get(), hr);
    ASSERT_EQ(hr, S_OK);
    std::vector<BYTE> buf(3 * 65536 + 100);
    r->reads = 0;
    r->bytesAsked = 0;
    ASSERT_EQ(f.ReadBytes(buf.data(), int64_t(buf.size())), S_OK);
    // Three whole blocks straight into the buffer, then one cache fill.
    EXPECT_EQ(r->reads, 4);
    EXPECT_EQ(r->bytesAsked, 4 * 65536);
    // The cached rest serves the next small reads without asking the source.
    ASSERT_EQ(f.ReadBytes(buf.data(), 1000), S_OK);
    EXPECT_EQ(r->reads, 4);
}

TEST(SplitterFile, FailedReadLeavesThePosition) {
    auto r = MakeMemReader(Pattern(200000));
    HRESULT hr;
    CBaseSplitterFile f(r.get(), hr);
    ASSERT_EQ(hr, S_OK);
    r->failAt = 150000;
    f.SeekTo(100000);
    std::vector<BYTE> buf(60000);
    EXPECT_NE(f.ReadBytes(buf.data(), 60000), S_OK);
    EXPECT_EQ(f.GetPos(), 100000);
    f.SeekTo(149999);
    EXPECT_EQ(f.ReadBits(16), 0u);
    EXPECT_EQ(f.GetPos(), 149999);
}

TEST(SplitterFile, LastBytesOfAShorterAreaStayReadable) {
    // A chapter area: the source first reports the whole title's length but delivers only up
    // to the chapter's end. The read-ahead of the cache must not hide the chapter's last bytes.
    const auto data = Pattern(100000);
    auto r = MakeMemReader(data);
    r->reportedLength = 1000000;
    HRESULT hr;
    CBaseSplitterFile f(r.get(), hr);
    ASSERT_EQ(hr, S_OK);
    f.SeekTo(97952);
    std::vector<BYTE> buf(2048);
    ASSERT_EQ(f.ReadBytes(buf.data(), 2048), S_OK);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 97952));
    EXPECT_NE(f.ReadBytes(buf.data(), 1), S_OK);  // nothing after the chapter
    EXPECT_EQ(f.GetPos(), 100000);
}

TEST(SplitterFile, FindStartCode) {
    std::vector<BYTE> data(200000, 0x11);
    auto put = [&](size_t at, BYTE code) {
        data[at] = 0, data[at + 1] = 0, data[at + 2] = 1, data[at + 3] = code;
    };
    put(10, 0xBA);
    put(65534, 0xE0);  // across the first cache fill's end
    put(150000, 0xBD);
    auto r = MakeMemReader(data);
    HRESULT hr;
    CBaseSplitterFile f(r.get(), hr);
    ASSERT_EQ(hr, S_OK);

    BYTE code = 0;
    f.ReadBits(3);  // not byte aligned: the search aligns first
    ASSERT_TRUE(f.FindStartCode(code));
    EXPECT_EQ(code, 0xBA);
    EXPECT_EQ(f.GetPos(), 14);
    ASSERT_TRUE(f.FindStartCode(code));
    EXPECT_EQ(code, 0xE0);
    EXPECT_EQ(f.GetPos(), 65538);
    // The limit counts bytes read: not enough to reach the next code.
    EXPECT_FALSE(f.FindStartCode(code, 150000 - 65538));
    f.SeekTo(65538);
    ASSERT_TRUE(f.FindStartCode(code, 150004 - 65538));
    EXPECT_EQ(code, 0xBD);
    // Start-code bytes waiting in the bit buffer are found too.
    f.SeekTo(150000);
    f.ReadBits(16, true);
    ASSERT_TRUE(f.FindStartCode(code));
    EXPECT_EQ(code, 0xBD);
    EXPECT_EQ(f.GetPos(), 150004);
    EXPECT_FALSE(f.FindStartCode(code));  // none left
    EXPECT_EQ(f.GetRemaining(), 0);
    EXPECT_FALSE(f.FindStartCode(code));
}

TEST(SplitterFile, HasData) {
    auto r = MakeMemReader(Pattern(100));
    HRESULT hr;
    CBaseSplitterFile f(r.get(), hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(f.HasData(512000, 1), S_OK);  // any byte left will do
    f.SeekTo(100);
    EXPECT_EQ(f.HasData(1, 1), E_FAIL);

    // A growing source: total 0 while bytes are available.
    auto g = MakeMemReader(Pattern(100));
    g->reportedLength = 0;
    g->availableLength = 100;
    CBaseSplitterFile s(g.get(), hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(s.IsStreaming());
    EXPECT_FALSE(s.IsRandomAccess());
    EXPECT_EQ(s.HasData(50, 1), S_OK);
    EXPECT_EQ(s.HasData(500, 1), S_FALSE);
}
