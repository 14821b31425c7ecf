/*
 * Opens a disc drive, a DVD folder or an image file through libdvdread, describes its titles once,
 * and then serves one title's chosen area as a flat run of sectors. Open checks what kind of path
 * it was given and opens the reader. It reads the main tables and each title set's tables at most
 * once, describes every title and marks the main feature. SetArea must come before SetStop, Seek
 * and Read, which share title_, areaStart_, stop_, pos_ and failed_. Read maps title sectors to
 * VOB sectors through the title's extents, and ReadSectors serves those through a read-ahead
 * buffer tied to one VOB file.
 */
#include "dvd/dvddisc.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dvd/ifotables.h"

namespace zv::dvd {
namespace {

constexpr int64_t kSector = MYDVD_SECTOR_SIZE;

// libdvdread's messages go to standard error only when diagnostics are asked for.
void LogFromDvdread(void*, dvd_logger_level_t, const char* fmt, va_list args) {
    // Read from the environment on the first message only; setting the variable later in the run
    // has no effect.
    static const bool enabled = std::getenv("ZOVIDADO_DEBUG") != nullptr;
    if (!enabled) return;
    std::fputs("libdvdread: ", stderr);
    std::vfprintf(stderr, fmt, args);
    std::fputc('\n', stderr);
}
const dvd_logger_cb kLogger = {LogFromDvdread};

// Owns a read-only descriptor and closes it at scope exit; fd stays -1 when the open failed, so
// callers must check it.
struct Fd {
    int fd = -1;
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool IsDir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsFile(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Quote(const std::string& path) {
    return "\"" + path + "\"";
}

// The folder to hand to libdvdread for a DVD folder: the one that holds VIDEO_TS. Accepts the
// VIDEO_TS folder itself or its parent (a copied disc or the mount point of one).
bool ResolveFolder(const std::string& path, std::string* folder, std::string* error) {
    std::string p = path;
    // Trailing slashes are dropped, but a lone "/" is kept so the root stays a valid path.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // Whichever spelling exists as a folder first decides the outcome: a VIDEO_TS folder without
    // an IFO or BUP fails here without trying the other spelling.
    for (const char* sub : {"VIDEO_TS", "video_ts"}) {
        const std::string dir = p + "/" + sub;
        if (IsDir(dir)) {
            if (!IsFile(dir + "/VIDEO_TS.IFO") && !IsFile(dir + "/video_ts.ifo") &&
                !IsFile(dir + "/VIDEO_TS.BUP") && !IsFile(dir + "/video_ts.bup")) {
                *error = Quote(dir) + " has no VIDEO_TS.IFO";
                return false;
            }
            *folder = p;
            return true;
        }
    }
    // The path may name the VIDEO_TS folder itself: "a/VIDEO_TS" gives "a", "VIDEO_TS" gives "."
    // and "/VIDEO_TS" gives "/".
    const size_t slash = p.find_last_of('/');
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if ((base == "VIDEO_TS" || base == "video_ts") &&
        (IsFile(p + "/VIDEO_TS.IFO") || IsFile(p + "/video_ts.ifo"))) {
        *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        return true;
    }
    *error = Quote(path) + " has no VIDEO_TS folder";
    return false;
}

// An image file must hold at least the volume descriptors (ISO 9660, 8.4: the primary volume
// descriptor at sector 16). An image shorter than the volume it declares (a cut copy) is
// read as far as it goes: what lies beyond its end reads as unreadable sectors.
bool CheckImage(const std::string& path, int64_t size, std::string* error) {
    if (size == 0) {
        *error = Quote(path) + " is empty";
        return false;
    }
    // Seventeen sectors are the least that covers sectors 0 through 16, so the read of sector 16
    // below can succeed.
    if (size < 17 * kSector) {
        *error =
            Quote(path) + " is too short to be a DVD image (" + std::to_string(size) + " bytes)";
        return false;
    }
    Fd f(path);
    if (f.fd < 0) {
        *error = "cannot open " + Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    unsigned char pvd[kSector];
    // Only checks that the whole sector can be read; its contents are not examined.
    if (::pread(f.fd, pvd, sizeof pvd, 16 * kSector) != kSector) {
        *error = "cannot read " + Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Disc> Disc::Open(const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "no path given";
        return nullptr;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot open " + Quote(path) + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string source = path;
    int64_t imageSize = -1;
    // A folder is replaced by the folder that holds VIDEO_TS, and an image keeps its size for
    // clamping VOB sizes later; device nodes go to libdvdread unchanged.
    if (S_ISDIR(st.st_mode)) {
        if (!ResolveFolder(path, &source, error)) return nullptr;
    } else if (S_ISREG(st.st_mode)) {
        if (!CheckImage(path, st.st_size, error)) return nullptr;
        imageSize = st.st_size;
    } else if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) {
        *error = Quote(path) + " is not a disc drive, a DVD folder or an image file";
        return nullptr;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        *error = "cannot read " + Quote(path) + ": " + std::strerror(errno);
        return nullptr;
    }

    // Key is private, so only Open can build a Disc. The destructor closes dvd_, so every early
    // return below also frees the reader.
    auto disc = std::make_unique<Disc>(Key{});
    disc->dvd_ = DVDOpen2(nullptr, &kLogger, source.c_str());
    if (!disc->dvd_) {
        *error = "cannot open " + Quote(path) + " as a DVD";
        return nullptr;
    }
    std::string problem;
    // Title set 0 is the disc's main tables, which list the titles and the title sets.
    std::unique_ptr<IfoTables> vmgTables = ReadIfoTables(disc->dvd_, 0, &problem);
    if (!vmgTables) {
        *error = Quote(path) + " is not a readable DVD-Video disc (" + problem + ")";
        return nullptr;
    }
    const ifo_handle_t* vmg = &vmgTables->Handle();

    std::map<int, std::unique_ptr<IfoTables>> titleSets;
    std::map<int, int64_t> vobSectors;
    std::map<int, std::string> titleSetProblems;
    // Reads each title set at most once: a failed read is cached as null and is not retried, and
    // its problem is kept by title set number. Numbers outside 1..title set count give null
    // without being cached.
    auto titleSet = [&](int vts) -> const ifo_handle_t* {
        if (vts < 1 || vts > vmg->vmgi_mat->vmg_nr_of_title_sets) return nullptr;
        auto it = titleSets.find(vts);
        if (it != titleSets.end()) return it->second ? &it->second->Handle() : nullptr;
        std::unique_ptr<IfoTables> ifo = ReadIfoTables(disc->dvd_, vts, &titleSetProblems[vts]);
        int64_t sectors = 0;
        dvd_stat_t vst;
        if (ifo && DVDFileStat(disc->dvd_, vts, DVD_READ_TITLE_VOBS, &vst) == 0)
            sectors = vst.size / kSector;
        if (ifo && imageSize >= 0) {
            // In an image only the part of the VOB files inside the file exists, whatever the
            // volume says (a cut image).
            char name[64];
            std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_1.VOB", vts);
            uint32_t bytes = 0;
            const uint32_t lba = UDFFindFile(disc->dvd_, name, &bytes);
            // The VOB file is kept only as far as the image file reaches. Example: a 1000-sector
            // image, a VOB at sector 900 and a stat size of 300 sectors give 100 sectors. A start
            // of 0 means the file was not found, which gives 0 sectors.
            sectors = lba == 0 ? 0 : std::clamp<int64_t>(imageSize / kSector - lba, 0, sectors);
        }
        vobSectors[vts] = sectors;
        // The tables are stored even when null, so the next lookup of this set returns null from
        // the map.
        const IfoTables* tables = titleSets.emplace(vts, std::move(ifo)).first->second.get();
        return tables ? &tables->Handle() : nullptr;
    };

    // Titles past MYDVD_MAX_TITLES are not described, but titleCountOnDisc still reports how many
    // the disc lists.
    const int count = std::min<int>(vmg->tt_srpt->nr_of_srpts, MYDVD_MAX_TITLES);
    disc->info_.titleCount = count;
    disc->info_.titleCountOnDisc = vmg->tt_srpt->nr_of_srpts;
    disc->layouts_.resize(count);
    std::string firstProblem;
    int readable = 0;
    for (int t = 0; t < count; ++t) {
        const int vts = vmg->tt_srpt->title[t].title_set_nr;
        const ifo_handle_t* ifo = titleSet(vts);
        std::string titleProblem;
        if (DescribeTitle(*vmg, ifo, t, ifo ? vobSectors[vts] : 0, &disc->info_.titles[t],
                          &disc->layouts_[t], &titleProblem))
            ++readable;
        else if (firstProblem.empty())
            firstProblem = ifo || titleSetProblems[vts].empty()
                               ? titleProblem
                               : titleProblem + ": " + titleSetProblems[vts];
    }
    // One readable title is enough for Open to succeed.
    if (readable == 0) {
        *error = "no title of " + Quote(path) + " can be read (" + firstProblem + ")";
        return nullptr;
    }
    disc->MarkMainFeature();
    error->clear();
    return disc;
}

Disc::~Disc() {
    for (auto& [vts, file] : vobs_)
        if (file) DVDCloseFile(file);
    if (dvd_) DVDClose(dvd_);
}

// A failed open is cached as null too, so later calls return null without trying again.
dvd_file_s* Disc::TitleVobs(int titleSet) {
    auto it = vobs_.find(titleSet);
    if (it == vobs_.end())
        it = vobs_.emplace(titleSet, DVDOpenFile(dvd_, titleSet, DVD_READ_TITLE_VOBS)).first;
    return it->second;
}

void Disc::MarkMainFeature() {
    std::vector<TitleCells> titles(layouts_.size());
    for (size_t t = 0; t < titles.size(); ++t) {
        titles[t].readable = layouts_[t].readable;
        titles[t].durationMs = info_.titles[t].durationMs;
        titles[t].cells = layouts_[t].cells;
    }
    const std::vector<FoldedTitle> folded = FoldTitles(titles);
    for (size_t t = 0; t < folded.size(); ++t) {
        info_.titles[t].mainFeature = folded[t].mainFeature ? 1 : 0;
        // Stored one higher than the index FoldTitles gives.
        info_.titles[t].duplicateOf = folded[t].duplicateOf + 1;
    }
}

bool Disc::SetArea(int title, int chapter) {
    // The area is cleared first, so after a refused call Seek and Read return -1 until a SetArea
    // succeeds.
    title_ = -1;
    failed_ = false;
    areaStart_ = stop_ = pos_ = 0;
    if (title < 0 || title >= info_.titleCount) return false;
    const TitleLayout& layout = layouts_[title];
    if (!layout.readable || chapter < 0 || chapter >= info_.titles[title].chapterCount)
        return false;
    if (!TitleVobs(layout.titleSet)) return false;
    title_ = title;
    extentStart_.clear();
    // Running totals of the extent lengths: extents of 10, 5 and 20 sectors begin at title sectors
    // 0, 10 and 15.
    int64_t at = 0;
    for (const Extent& e : layout.extents) {
        extentStart_.push_back(at);
        at += e.count;
    }
    areaStart_ = pos_ = layout.chapterStart[chapter];
    // Until SetStop is called, the area runs to the end of the title.
    stop_ = layout.totalSectors;
    return true;
}

bool Disc::SetStop(int title, int chapter) {
    if (title_ < 0) return false;
    const TitleLayout& layout = layouts_[title_];
    const int chapters = info_.titles[title_].chapterCount;
    // A later stop title reads to the end of this title; an earlier one leaves the area empty. For
    // the same title, the chapter is clamped so the index stays within 0..chapterCount.
    if (title > title_)
        stop_ = layout.totalSectors;
    else if (title < title_)
        stop_ = areaStart_;
    else
        stop_ = layout.chapterStart[std::clamp(chapter, 0, chapters)];
    // Keeps stop_ - areaStart_ from going negative, which Seek relies on.
    stop_ = std::max(stop_, areaStart_);
    return true;
}

int64_t Disc::Seek(int64_t offset) {
    // The offset is in bytes from the area's start. Its end is allowed and leaves nothing to read.
    // The result is rounded down to a whole sector: 2.5 sectors in gives sector 2.
    if (title_ < 0 || offset < 0 || offset > (stop_ - areaStart_) * kSector) return -1;
    const int64_t sector = offset / kSector;
    pos_ = areaStart_ + sector;
    // Clears a read failure, so reading can be retried from the new position.
    failed_ = false;
    return sector * kSector;
}

int32_t Disc::Read(unsigned char* buffer, int32_t size) {
    if (title_ < 0 || failed_ || !buffer || size < kSector) return -1;
    // Only whole sectors are delivered, never past stop_; a size of 2.5 sectors reads 2.
    const int64_t want = std::min<int64_t>(size / kSector, stop_ - pos_);
    if (want <= 0) return 0;
    const TitleLayout& layout = layouts_[title_];
    int64_t done = 0;
    while (done < want) {
        // The extent holding pos_: the last one starting at or before it.
        const size_t e = size_t(std::upper_bound(extentStart_.begin(), extentStart_.end(), pos_) -
                                extentStart_.begin() - 1);
        const Extent& ext = layout.extents[e];
        const int64_t into = pos_ - extentStart_[e];
        // Sectors beyond the end of the files fail at once, without asking the medium.
        const int64_t present = std::max<int64_t>(0, layout.vobSectors - (ext.first + into));
        // The sectors from here on that are both contiguous on the disc and inside the VOB files;
        // ReadSectors never reads ahead past them.
        const uint32_t runLeft = uint32_t(std::min<int64_t>(ext.count - into, present));
        // Never past this extent; the next pass of the loop finds the following extent.
        const uint32_t n = uint32_t(std::min<int64_t>(want - done, ext.count - into));
        const uint32_t got = runLeft == 0
                                 ? 0
                                 : ReadSectors(uint32_t(ext.first + into), std::min(n, runLeft),
                                               runLeft, buffer + done * kSector);
        done += got;
        pos_ += got;
        if (got < n) {
            // Later Read calls return -1 until Seek or SetArea clears the flag.
            failed_ = true;
            break;
        }
    }
    // Sectors read before a failure are still returned; the failure shows only on the next call.
    if (done == 0) return -1;
    return int32_t(done * kSector);
}

uint32_t Disc::ReadSectors(uint32_t sector, uint32_t count, uint32_t runLeft, unsigned char* dst) {
    dvd_file_s* file = TitleVobs(layouts_[title_].titleSet);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t at = sector + done;
        // The file is compared too, so sectors buffered from another title set's VOBs are never
        // handed out.
        if (aheadFile_ == file && at >= aheadFirst_ && at < aheadFirst_ + aheadCount_) {
            const uint32_t n = std::min(count - done, aheadFirst_ + aheadCount_ - at);
            std::memcpy(dst + int64_t(done) * kSector,
                        ahead_.data() + int64_t(at - aheadFirst_) * kSector, size_t(n) * kSector);
            done += n;
            continue;
        }
        // Refill the read-ahead buffer from `at`, never past the contiguous run.
        const uint32_t fill = std::min(kReadAheadSectors, runLeft - done);
        ahead_.resize(size_t(kReadAheadSectors) * kSector);
        aheadFile_ = file;
        aheadFirst_ = at;
        ssize_t got = DVDReadBlocks(file, int(at), fill, ahead_.data());
        if (got < ssize_t(fill)) {
            // Find the good sectors before the failing one, one sector at a time.
            got = 0;
            // Probes only the sectors still asked for, so aheadCount_ holds good sectors only. The
            // next pass copies them, then refills at the failing sector, finds no good sector and
            // stops.
            while (uint32_t(got) < std::min(fill, count - done) &&
                   DVDReadBlocks(file, int(at + got), 1, ahead_.data() + got * kSector) == 1)
                ++got;
            aheadCount_ = uint32_t(got);
            if (got == 0) break;
            continue;
        }
        aheadCount_ = fill;
    }
    return done;
}

}  // namespace zv::dvd
