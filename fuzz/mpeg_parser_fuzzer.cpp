// Fuzzes the program-stream parser and the packet reader of the splitter: container
// recognition and the stream scan on arbitrary bytes, then packet reading to the end as the
// demultiplexing thread does it (with the skip over unreadable areas), time-stamp searches,
// and the elementary-stream header readers at arbitrary positions.
//
// The last bytes of the input choose the circumstances: the title record's stream ids, and
// whether the source reports a length beyond its data or fails reads past some point.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "demux/mpegsplitterfile.h"
#include "media/com.h"

namespace {

class FuzzReader final : public CUnknown, public IAsyncReader {
public:
    FuzzReader(const uint8_t* data, size_t size, int64_t reported, int64_t failAt)
        : CUnknown("FuzzReader", nullptr), data_(data), size_(int64_t(size)),
          reported_(reported), failAt_(failAt) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IAsyncReader::iid) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override {
        return E_NOTIMPL;
    }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT SyncRead(LONGLONG pos, LONG len, BYTE* buf) override {
        if (pos < 0 || len <= 0 || pos >= size_) return E_FAIL;
        if (failAt_ >= 0 && pos + len > failAt_) return E_FAIL;
        const int64_t n = std::min<int64_t>(len, size_ - pos);
        std::memcpy(buf, data_ + pos, size_t(n));
        return n == len ? S_OK : S_FALSE;
    }
    HRESULT Length(LONGLONG* total, LONGLONG* available) override {
        *total = reported_;
        *available = reported_;
        return S_OK;
    }

private:
    const uint8_t* data_;
    int64_t size_, reported_, failAt_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    // Circumstances from the end of the input; the rest is the stream.
    MyDVDTitleInfo title{};
    title.audioCount = fdp.ConsumeIntegralInRange<int32_t>(-1, 3);
    for (int i = 0; i < 3; ++i) title.audioIds[i] = 0xBD00 | fdp.ConsumeIntegral<uint8_t>();
    title.subpictureCount = fdp.ConsumeIntegralInRange<int32_t>(0, 40);
    for (int i = 0; i < 3; ++i) title.subpictureIds[i] = 0xBD20 + fdp.ConsumeIntegralInRange<int>(0, 31);
    const uint8_t mode = fdp.ConsumeIntegral<uint8_t>();
    const size_t len = fdp.remaining_bytes();
    const uint8_t* stream = data;

    int64_t reported = int64_t(len);
    if (mode & 1) reported += 1 + (mode >> 1) * 4096;  // the source stops before its length
    const int64_t failAt = (mode & 2) ? int64_t(len) / 2 : -1;

    ComPtr<IAsyncReader> reader =
        MakeComObject<IAsyncReader, FuzzReader>(stream, len, reported, failAt);
    if (!reader) return 0;

    HRESULT hr = S_OK;
    CMpegSplitterFile file(reader.get(), hr, false, &title);

    // The header readers on their own, from a few positions of the raw bytes.
    for (int64_t at : {int64_t(0), int64_t(len) / 3, int64_t(len) / 2}) {
        CMediaType mt;
        SequenceHeader sh;
        MpegAudioHeader mh;
        Ac3Header ah;
        DtsHeader dh;
        LpcmHeader lh;
        PesHeader ph;
        PackHeader kh;
        file.SeekTo(at);
        file.ReadSequenceHeader(sh, 4096, &mt);
        file.SeekTo(at);
        file.ReadMpegAudioHeader(mh, 4096, &mt);
        file.SeekTo(at);
        file.ReadAc3Header(ah, 4096, &mt);
        file.SeekTo(at);
        file.ReadDtsHeader(dh, 4096, &mt);
        file.SeekTo(at);
        file.ReadLpcmHeader(lh, &mt);
        file.SeekTo(at);
        file.ReadPesHeader(ph, 0xE0);
        file.SeekTo(at);
        file.ReadPackHeader(kh);
    }
    if (FAILED(hr)) return 0;

    // Packet reading to the end, as the demultiplexing thread does it.
    PacketQueue queue;
    file.SeekTo(0);
    int64_t skip = 2048;
    for (int i = 0; i < 100000 && file.HasData(512000, 0) == S_OK; ++i) {
        const int64_t pos = file.GetPos();
        std::unique_ptr<Packet> p;
        hr = file.ReadNextPacket(file.m_rtMin, [](DWORD) { return true; }, p);
        if (FAILED(hr)) break;
        if (p) queue.Add(std::move(p));
        if (queue.GetCount() > 16) queue.RemoveAll();
        if (hr == S_FALSE && file.GetPos() == pos) {
            file.SeekTo(pos + skip);
            skip = std::min<int64_t>(skip * 2, 4 << 20);
        } else {
            skip = 2048;
        }
    }

    // Time-stamp searches as a seek does them.
    const int master = file.GetMasterStream();
    if (master >= 0 && !file.m_streams[master].empty()) {
        const DWORD track = file.m_streams[master].front().GetTrackNumber();
        for (int64_t at : {int64_t(0), int64_t(len) / 2}) {
            file.SeekTo(at);
            file.FindNextTimestamp(track);
        }
    }
    return 0;
}
