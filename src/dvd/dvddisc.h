// One open disc of the DVD access library: the description made at open time and the reading
// state of the current area. Internal; the C functions of mydvd.h wrap it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvd/dvdtitles.h"
#include "dvd/mydvd.h"

struct dvd_reader_s;
struct dvd_file_s;

namespace zv::dvd {

class Disc {
    struct Key {};

  public:
    explicit Disc(Key) {}
    // Opens and describes the disc at `path`; null with `error` set when it is not a readable
    // DVD.
    static std::unique_ptr<Disc> Open(const std::string& path, std::string* error);
    ~Disc();
    Disc(const Disc&) = delete;
    Disc& operator=(const Disc&) = delete;

    // Taken by every call of the C interface.
    std::mutex& Mutex() { return mutex_; }

    const MyDVDInfo& Info() const { return info_; }
    const TitleLayout& Layout(int title) const { return layouts_[title]; }

    bool SetArea(int title, int chapter);
    bool SetStop(int title, int chapter);
    int64_t Seek(int64_t offset);
    int32_t Read(unsigned char* buffer, int32_t size);

    // Sectors read ahead from the medium in one request while reading sequentially.
    static constexpr uint32_t kReadAheadSectors = 64;

  private:
    // Folds the titles that play the same cells and marks the main feature in the description
    // (mainFeature, duplicateOf).
    void MarkMainFeature();
    dvd_file_s* TitleVobs(int titleSet);
    // Reads `count` sectors at VOB sector `sector` of the current title set into `dst`, through
    // the read-ahead buffer; `runLeft` sectors are contiguous from `sector` on. Returns the
    // sectors delivered, fewer than `count` when the medium fails.
    uint32_t ReadSectors(uint32_t sector, uint32_t count, uint32_t runLeft, unsigned char* dst);

    std::mutex mutex_;
    dvd_reader_s* dvd_ = nullptr;
    MyDVDInfo info_{};
    std::vector<TitleLayout> layouts_;
    std::map<int, dvd_file_s*> vobs_;  // title set -> its title VOBs, opened on first use

    // The area: sector offsets inside the current title.
    int title_ = -1;
    int64_t areaStart_ = 0;
    int64_t stop_ = 0;
    int64_t pos_ = 0;
    bool failed_ = false;
    std::vector<int64_t> extentStart_;  // title sector at which each extent begins

    // Read-ahead buffer: VOB sectors [aheadFirst_, aheadFirst_ + aheadCount_) of aheadFile_.
    std::vector<unsigned char> ahead_;
    dvd_file_s* aheadFile_ = nullptr;
    uint32_t aheadFirst_ = 0;
    uint32_t aheadCount_ = 0;
};

}  // namespace zv::dvd
