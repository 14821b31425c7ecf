// Pull readers for the demultiplexer tests: bytes in memory or a title's VOB files read one
// after another, with knobs that imitate a DVD source (a length reported beyond the data that
// can be read, failing reads) and counters of what was asked.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/com.h"
#include "media/interfaces.h"

namespace zvtest {

class TestReader : public CUnknown, public IAsyncReader {
  public:
    TestReader() : CUnknown("TestReader", nullptr) {}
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

    // Behaves as the DVD source: S_OK with every byte, S_FALSE when the data ends first, an
    // error when nothing can be delivered.
    HRESULT SyncRead(LONGLONG pos, LONG len, BYTE* buf) override {
        reads++;
        bytesAsked += len;
        if (len <= 0 || pos < 0) return E_FAIL;
        if (failAt >= 0 && pos + len > failAt) return E_FAIL;
        const int64_t avail = std::max<int64_t>(0, DataSize() - pos);
        const int64_t n = std::min<int64_t>(avail, len);
        if (n <= 0) return E_FAIL;
        if (!ReadAt(pos, n, buf)) return E_FAIL;
        return n == len ? S_OK : S_FALSE;
    }
    HRESULT Length(LONGLONG* total, LONGLONG* available) override {
        const int64_t len = reportedLength ? *reportedLength : DataSize();
        if (total) *total = len;
        if (available) *available = availableLength ? *availableLength : len;
        return S_OK;
    }

    virtual int64_t DataSize() const = 0;
    virtual bool ReadAt(int64_t pos, int64_t n, BYTE* buf) = 0;

    std::optional<int64_t> reportedLength;   // length reported instead of the data's size
    std::optional<int64_t> availableLength;  // available length reported (a growing source)
    int64_t failAt = -1;                     // reads that reach this position fail
    std::atomic<int64_t> reads{0};
    std::atomic<int64_t> bytesAsked{0};
};

class MemReader final : public TestReader {
  public:
    explicit MemReader(std::vector<BYTE> data) : data_(std::move(data)) {}
    int64_t DataSize() const override { return int64_t(data_.size()); }
    bool ReadAt(int64_t pos, int64_t n, BYTE* buf) override {
        std::memcpy(buf, data_.data() + pos, size_t(n));
        return true;
    }

  private:
    std::vector<BYTE> data_;
};

// The files one after another, as a DVD title spans VTS_xx_1.VOB, VTS_xx_2.VOB ...
class FilesReader final : public TestReader {
  public:
    explicit FilesReader(const std::vector<std::string>& paths) {
        for (const auto& p : paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            const int64_t size = int64_t(std::filesystem::file_size(p));
            files_.push_back({fd, total_, size});
            total_ += size;
        }
    }
    ~FilesReader() override {
        for (auto& f : files_)
            ::close(f.fd);
    }
    int64_t DataSize() const override { return total_; }
    bool ReadAt(int64_t pos, int64_t n, BYTE* buf) override {
        for (auto& f : files_) {
            if (n <= 0) break;
            if (pos >= f.start + f.size || pos < f.start) continue;
            const int64_t k = std::min(n, f.start + f.size - pos);
            if (::pread(f.fd, buf, size_t(k), off_t(pos - f.start)) != k) return false;
            buf += k;
            pos += k;
            n -= k;
        }
        return n == 0;
    }

  private:
    struct File {
        int fd;
        int64_t start, size;
    };
    std::vector<File> files_;
    int64_t total_ = 0;
};

inline ComPtr<TestReader> MakeMemReader(std::vector<BYTE> data) {
    return MakeComObject<TestReader, MemReader>(std::move(data));
}
inline ComPtr<TestReader> MakeFilesReader(const std::vector<std::string>& paths) {
    return MakeComObject<TestReader, FilesReader>(paths);
}

}  // namespace zvtest
