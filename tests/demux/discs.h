// The authored test discs (ZV_DISCS_DIR) read through the DVD access library: the title
// record of a title and a pull reader over the title's bytes, as the DVD source delivers them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvd/mydvd.h"
#include "testreader.h"

namespace zvtest {

// The folder of the authored discs, or "" when they are not there.
inline std::string DiscsDir() {
    const char* d = std::getenv("ZV_DISCS_DIR");
    if (!d || !*d) return {};
    if (!std::filesystem::exists(std::filesystem::path(d) / "MANIFEST.json")) return {};
    return d;
}

#define ZV_REQUIRE_DISCS()                                                            \
    do {                                                                              \
        if (zvtest::DiscsDir().empty())                                               \
            GTEST_SKIP() << "test discs missing: run scripts/make-test-dvds and set " \
                            "ZV_DISCS_DIR";                                           \
    } while (0)

// An open disc; closed with the object.
class Disc {
  public:
    explicit Disc(const std::string& name) {
        handle_ = MyDVDOpen((DiscsDir() + "/" + name).c_str());
        if (handle_) MyDVDGetInfo(handle_, &info_);
    }
    ~Disc() {
        if (handle_) MyDVDClose(handle_);
    }
    Disc(const Disc&) = delete;
    Disc& operator=(const Disc&) = delete;

    bool ok() const { return handle_ != 0; }
    int32_t handle() const { return handle_; }
    const MyDVDTitleInfo& title(int t) const { return info_.titles[t]; }
    int64_t TitleLength(int t) const {
        int64_t sectors = 0;
        for (int c = 0; c < title(t).chapterCount; ++c)
            sectors += title(t).chapterSectors[c];
        return sectors * MYDVD_SECTOR_SIZE;
    }

  private:
    int32_t handle_ = 0;
    MyDVDInfo info_{};
};

// The bytes of title t (whole title), read with seek + read as the DVD source does.
class DvdTitleReader final : public TestReader {
  public:
    DvdTitleReader(const Disc& disc, int t) : handle_(disc.handle()), length_(disc.TitleLength(t)) {
        MyDVDSetArea(handle_, t, 0);
        MyDvdSetStopPos(handle_, t + 1, 0);
    }
    int64_t DataSize() const override { return length_; }
    bool ReadAt(int64_t pos, int64_t n, BYTE* buf) override {
        std::lock_guard lock(mu_);
        const int64_t at = MyDVDSeek(handle_, pos, 0);
        if (at < 0 || at > pos) return false;
        int64_t skip = pos - at;
        std::vector<unsigned char> sectors(10240);
        while (n > 0) {
            const int32_t got = MyDVDRead(handle_, sectors.data(), int32_t(sectors.size()));
            if (got <= 0) return false;
            int64_t from = std::min<int64_t>(skip, got);
            skip -= from;
            const int64_t k = std::min<int64_t>(n, got - from);
            std::memcpy(buf, sectors.data() + from, size_t(k));
            buf += k;
            n -= k;
        }
        return true;
    }

  private:
    std::mutex mu_;
    int32_t handle_;
    int64_t length_;
};

inline ComPtr<TestReader> MakeTitleReader(const Disc& disc, int t) {
    return MakeComObject<TestReader, DvdTitleReader>(disc, t);
}

}  // namespace zvtest
