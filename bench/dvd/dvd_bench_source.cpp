/*
 * Times sequential reads of one title through the DVD source filter's first pin. It makes a filter
 * on the disc handle the caller already opened, selects the title at the start of each pass, and
 * pulls bytes 0 to titleBytes in 64 KB SyncRead calls. The filter is never added to a graph, and
 * only that pin's IAsyncReader is used.
 */
#include "dvd_bench_source.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "dvd/dvdreader.h"

namespace zv::bench {

double TimeSourceRead(int32_t handle, int title, int64_t titleBytes, int passes) {
    ComPtr<IBaseFilter> filter;
    if (FAILED(CreateDVDReader(filter.put()))) return -1;
    ComPtr<IMyDVDReader> reader = filter.as<IMyDVDReader>();
    if (!reader || FAILED(reader->SetDvdReader(handle))) return -1;
    std::vector<ComPtr<IPin>> pins;
    filter->EnumPins(&pins);
    ComPtr<IAsyncReader> pin = pins.empty() ? nullptr : pins[0].as<IAsyncReader>();
    if (!pin) return -1;
    constexpr LONG kPiece = 65536;
    auto buf = std::make_unique<BYTE[]>(kPiece);
    const auto t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p) {
        // The title is selected again before every pass, so each pass reads its offsets from 0
        // once more.
        reader->SetArea(title, -1);
        for (LONGLONG at = 0; at < titleBytes; at += kPiece) {
            // The last piece is cut to what is left: titleBytes 150000 gives reads of 65536, 65536
            // and 18928.
            const LONG n = LONG(std::min<LONGLONG>(kPiece, titleBytes - at));
            // Any result other than S_OK, S_FALSE included, abandons the timing and returns -1.
            if (pin->SyncRead(at, n, buf.get()) != S_OK) return -1;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace zv::bench
