// The DVD source filter on the authored discs: its identity and interfaces, and the bytes its
// output pin's IAsyncReader delivers for a whole title and for one chapter, compared with the
// title's cells read straight from the VOB files.
#include "dvd/dvdreader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "disc_files.h"
#include "media/registry.h"

using namespace zv::test;

namespace {

// The real library, counting the seeks and reads that reach it.
std::atomic<int> g_seeks{0}, g_reads{0};
// Passed to CreateDVDReader in the buffered-seek test. It forwards each entry to the real library
// in the table's positional order: open, info, area, stop, seek, read, close. Only seek and read
// are wrapped, so that g_seeks and g_reads count exactly the calls that reach the medium.
const MyDVDFunctions kCounting = {
    MyDVDOpen,
    MyDVDGetInfo,
    MyDVDSetArea,
    MyDvdSetStopPos,
    [](int32_t h, int64_t o, int32_t w) {
        // Counted before forwarding, so a seek that the library rejects still counts as a call.
        ++g_seeks;
        return MyDVDSeek(h, o, w);
    },
    [](int32_t h, unsigned char* b, int32_t n) {
        ++g_reads;
        return MyDVDRead(h, b, n);
    },
    MyDVDClose,
};

// Opens a disc for the test and closes it when the scope ends; a zero handle means the open failed
// and is not closed. Each test declares it before the filter, so the filter is released before the
// handle it adopted is closed.
struct DiscHandle {
    int32_t h = 0;
    explicit DiscHandle(const std::string& path) : h(MyDVDOpen(path.c_str())) {}
    ~DiscHandle() {
        if (h) MyDVDClose(h);
    }
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. Returns an
// empty pointer unless there is exactly one pin, and callers check that.
ComPtr<IAsyncReader> OutputReader(IBaseFilter* f) {
    std::vector<ComPtr<IPin>> pins;
    EXPECT_EQ(f->EnumPins(&pins), S_OK);
    if (pins.size() != 1) return {};
    return pins[0].as<IAsyncReader>();
}

// Reads [0, length) in pieces of `piece` bytes with SyncRead; the last one is short.
std::vector<uint8_t> ReadThrough(IAsyncReader* r, LONG piece) {
    // Length sizes the buffer, and each piece lands at its own offset. For example, with total
    // 100000 and piece 65536 the calls are (0, 65536) and (65536, 34464).
    LONGLONG total = 0, available = 0;
    EXPECT_EQ(r->Length(&total, &available), S_OK);
    std::vector<uint8_t> out(static_cast<size_t>(total));
    for (LONGLONG at = 0; at < total; at += piece) {
        const LONG n = LONG(std::min<LONGLONG>(piece, total - at));
        EXPECT_EQ(r->SyncRead(at, n, out.data() + at), S_OK) << at;
    }
    return out;
}

}  // namespace

TEST(DVDReader, IdentityPinAndInterfaces) {
    ComPtr<IBaseFilter> f;
    // The filter is expected to have a fixed class id, to offer IMyDVDReader and
    // IFileSourceFilter, and to have one output pin named "Output" with IAsyncReader. A null
    // out-pointer gives E_POINTER.
    ASSERT_EQ(CreateDVDReader(f.put()), S_OK);
    CLSID clsid;
    ASSERT_EQ(f->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, MakeGuid("783EAEDE-D5EE-4FCE-1C8F-A4F53D0A2F73"));
    EXPECT_EQ(IID_IMyDVDReader, MakeGuid("1ADB4EE7-45A0-4459-A508-AD77B32C01B2"));
    EXPECT_TRUE(f.as<IMyDVDReader>());
    EXPECT_TRUE(f.as<IFileSourceFilter>());
    std::vector<ComPtr<IPin>> pins;
    ASSERT_EQ(f->EnumPins(&pins), S_OK);
    ASSERT_EQ(pins.size(), 1u);
    PIN_INFO info;
    ASSERT_EQ(pins[0]->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.achName, L"Output");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_TRUE(pins[0].as<IAsyncReader>());
    EXPECT_EQ(CreateDVDReader(nullptr), E_POINTER);
}

TEST(DVDReader, CreatedByClassIdOnceRegistered) {
    // Creating by class id only works after registration, so the class is unregistered at the end.
    ASSERT_EQ(RegisterDVDSourceFilters(), S_OK);
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(CreateFilterByClsid(CLSID_DVDReader, f.put()), S_OK);
    EXPECT_TRUE(f.as<IMyDVDReader>());
    UnregisterFilterClass(CLSID_DVDReader);
}

TEST(DVDReader, AdoptedHandleNameTypeAndDuration) {
    ZV_REQUIRE_DISCS();
    DiscHandle disc(Disc("multi"));
    ASSERT_NE(disc.h, 0);
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(CreateDVDReader(f.put()), S_OK);
    ComPtr<IMyDVDReader> r = f.as<IMyDVDReader>();
    // A zero handle is refused before the real one is adopted.
    EXPECT_EQ(r->SetDvdReader(0), E_FAIL);
    ASSERT_EQ(r->SetDvdReader(disc.h), S_OK);
    ComPtr<IFileSourceFilter> file = f.as<IFileSourceFilter>();
    LPWSTR name = nullptr;
    ASSERT_EQ(file->GetCurFile(&name, nullptr), S_OK);
    EXPECT_STREQ(name, L"DVD");
    CoTaskMemFree(name);
    EXPECT_EQ(file->GetCurFile(nullptr, nullptr), E_POINTER);
    std::vector<ComPtr<IPin>> pins;
    f->EnumPins(&pins);
    std::vector<CMediaType> types;
    ASSERT_EQ(pins[0]->EnumMediaTypes(&types), S_OK);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0].majortype, MEDIATYPE_Stream);
    EXPECT_EQ(types[0].subtype, GUID_NULL);
    int64_t ms = -1;
    // Chapter -1 selects the whole title. Title 2 of the multi disc is expected to last 12000 ms.
    EXPECT_EQ(r->SetArea(2, -1), S_OK);
    EXPECT_EQ(r->GetDuration(&ms), S_OK);
    EXPECT_EQ(ms, 12000);
    EXPECT_EQ(r->GetDuration(nullptr), E_POINTER);
}

// Every title and every chapter of two discs, through SyncRead in pieces of several sizes,
// equals the cells of the VOB files.
TEST(DVDReader, TitlesAndChaptersThroughTheOutputPin) {
    ZV_REQUIRE_DISCS();
    for (const std::string name : {"multi", "long"}) {
        SCOPED_TRACE(name);
        DiscHandle disc(Disc(name));
        ASSERT_NE(disc.h, 0);
        auto info = std::make_unique<MyDVDInfo>();
        // Library title t is compared with IFO title t, so both are expected to list the titles in
        // the same order.
        MyDVDGetInfo(disc.h, info.get());
        const std::vector<RefTitle> ref = RefTitles(Disc(name));
        ComPtr<IBaseFilter> f;
        ASSERT_EQ(CreateDVDReader(f.put()), S_OK);
        ComPtr<IMyDVDReader> r = f.as<IMyDVDReader>();
        ASSERT_EQ(r->SetDvdReader(disc.h), S_OK);
        ComPtr<IAsyncReader> pin = OutputReader(f.get());
        ASSERT_TRUE(pin);
        for (int t = 0; t < info->titleCount; ++t) {
            SCOPED_TRACE(t);
            const MyDVDTitleInfo& ti = info->titles[t];
            ASSERT_EQ(r->SetArea(t, -1), S_OK);
            // The whole title, read in 64 KiB pieces, must equal all its chapters' cells read from
            // the VOBs.
            EXPECT_TRUE(ReadThrough(pin.get(), 65536) ==
                        RefBytes(Disc(name), ref[t], 0, size_t(ti.chapterCount)));
            for (int c = 0; c < ti.chapterCount; ++c) {
                ASSERT_EQ(r->SetArea(t, c), S_OK);
                LONGLONG total = 0, available = 0;
                ASSERT_EQ(pin->Length(&total, &available), S_OK);
                int64_t titleBytes = 0;
                // With one chapter selected, Length still reports the whole title. For example,
                // chapters of 10, 20 and 30 sectors give 60 × 2048 = 122880 bytes.
                for (int k = 0; k < ti.chapterCount; ++k)
                    titleBytes += ti.chapterSectors[k] * 2048LL;
                EXPECT_EQ(total, titleBytes) << "the whole title until the chapter's end is read";
                const std::vector<uint8_t> want =
                    RefBytes(Disc(name), ref[t], size_t(c), size_t(c) + 1);
                const LONG piece = 12345;
                // The extra `piece` bytes leave room for the last SyncRead, which asks for a full
                // piece even though the chapter ends inside it.
                std::vector<uint8_t> got(want.size() + piece);
                LONGLONG at = 0;
                HRESULT hr = S_OK;
                // Reads fixed 12345-byte pieces until a call stops returning S_OK. `at` then
                // points at the piece that met the chapter's end.
                while (hr == S_OK) {
                    hr = pin->SyncRead(at, piece, got.data() + at);
                    if (hr == S_OK) at += piece;
                }
                EXPECT_EQ(hr, S_FALSE) << "the chapter ends inside the last piece";
                ASSERT_EQ(pin->Length(&total, &available), S_OK);
                // Only once the end has been met does Length shrink to the chapter's own size,
                // with available equal to it.
                EXPECT_EQ(total, int64_t(want.size())) << "corrected at the chapter's end";
                EXPECT_EQ(available, total);
                EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0);
                EXPECT_NE(pin->SyncRead(total, 10, got.data()), S_OK) << "nothing past the end";
            }
        }
    }
}

TEST(DVDReader, BufferedSeeksStayOffTheLibraryAndEarlyLandingsAreHidden) {
    ZV_REQUIRE_DISCS();
    DiscHandle disc(Disc("long"));
    ASSERT_NE(disc.h, 0);
    const std::vector<RefTitle> ref = RefTitles(Disc("long"));
    // The reference covers chapters 0 to 2 of title 0, and every offset below is checked against
    // it.
    const std::vector<uint8_t> whole = RefBytes(Disc("long"), ref[0], 0, 3);
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(CreateDVDReader(&kCounting, f.put()), S_OK);
    ASSERT_EQ(f.as<IMyDVDReader>()->SetDvdReader(disc.h), S_OK);
    ComPtr<IAsyncReader> pin = OutputReader(f.get());
    uint8_t buf[4096];
    // Small reads one after the other: one library read per 10240 bytes, no seek.
    g_seeks = g_reads = 0;
    // Eighty sequential 512-byte reads cover 40960 bytes. The expected four library reads and no
    // seeks mean that the filter fetches 10240 bytes (5 sectors) at a time and keeps reading on
    // from the start.
    for (LONGLONG at = 0; at < 10240 * 4; at += 512) {
        ASSERT_EQ(pin->SyncRead(at, 512, buf), S_OK);
        ASSERT_EQ(std::memcmp(buf, whole.data() + at, 512), 0);
    }
    EXPECT_EQ(g_seeks.load(), 0);
    EXPECT_EQ(g_reads.load(), 4);
    // Offsets off the sector grid: the library lands on the sector before; the bytes start
    // at the offset all the same.
    for (LONGLONG at : {LONGLONG(1000001), LONGLONG(3), LONGLONG(2047), LONGLONG(6000000)}) {
        // Each offset lies behind the previous read's end or far past it, so each costs exactly
        // one seek. For example, 1000001 lies in sector 488 (999424), so the 577 bytes before it
        // must be skipped.
        g_seeks = 0;
        ASSERT_EQ(pin->SyncRead(at, 4096, buf), S_OK) << at;
        EXPECT_EQ(std::memcmp(buf, whole.data() + at, 4096), 0) << at;
        EXPECT_EQ(g_seeks.load(), 1) << at;
    }
}

TEST(DVDReader, LoadOpensAPathItselfAndClosesItAfterwards) {
    ZV_REQUIRE_DISCS();
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(CreateDVDReader(f.put()), S_OK);
    ComPtr<IFileSourceFilter> file = f.as<IFileSourceFilter>();
    // A path that does not open gives E_FAIL.
    EXPECT_EQ(file->Load(std::wstring(L"/nonexistent/dvd").c_str(), nullptr), E_FAIL);
    const std::string iso = Disc("ntsc.iso");
    const std::wstring wide(iso.begin(), iso.end());
    ASSERT_EQ(file->Load(wide.c_str(), nullptr), S_OK);
    LPWSTR name = nullptr;
    ASSERT_EQ(file->GetCurFile(&name, nullptr), S_OK);
    // For a loaded path, GetCurFile returns the path itself rather than "DVD".
    EXPECT_EQ(std::wstring(name), wide);
    CoTaskMemFree(name);
    const std::vector<RefTitle> ref = RefTitles(Disc("ntsc"));
    // The ISO's first title is compared with the ntsc folder's cells, so both are expected to hold
    // the same disc.
    EXPECT_TRUE(ReadThrough(OutputReader(f.get()).get(), 100000) ==
                RefBytes(Disc("ntsc"), ref[0], 0, 2));
}
