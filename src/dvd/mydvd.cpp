// The C interface: a table of open discs by handle. A handle is looked up under the table's
// lock and the disc is then used under its own lock, holding a reference, so a close on
// another thread never pulls the disc away from a call in progress.
#include "dvd/mydvd.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "dvd/dvddisc.h"

namespace {

using zv::dvd::Disc;

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<int32_t, std::shared_ptr<Disc>> discs;
    int32_t next = 1;
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

std::shared_ptr<Disc> Find(int32_t handle) {
    HandleTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.discs.find(handle);
    return it == t.discs.end() ? nullptr : it->second;
}

thread_local std::string lastError;

}  // namespace

extern "C" {

int32_t MyDVDOpen(const char* path) {
    std::string error;
    std::unique_ptr<Disc> disc = Disc::Open(path ? path : "", &error);
    if (!disc) {
        lastError = error;
        return 0;
    }
    HandleTable& t = Table();
    std::lock_guard lock(t.mutex);
    if (t.next <= 0) {  // 2^31 opens in one process
        lastError = "too many discs opened";
        return 0;
    }
    const int32_t handle = t.next++;
    t.discs.emplace(handle, std::move(disc));
    lastError.clear();
    return handle;
}

const char* MyDVDGetLastError(void) {
    return lastError.c_str();
}

int32_t MyDVDGetInfo(int32_t handle, MyDVDInfo* info) {
    if (!info) return 0;
    std::shared_ptr<Disc> disc = Find(handle);
    if (!disc) {
        std::memset(info, 0, sizeof *info);
        return 0;
    }
    *info = disc->Info();  // fixed once the disc is open
    return 1;
}

int32_t MyDVDSetArea(int32_t handle, int32_t title, int32_t chapter) {
    std::shared_ptr<Disc> disc = Find(handle);
    if (!disc) return 0;
    std::lock_guard lock(disc->Mutex());
    return disc->SetArea(title, chapter) ? 1 : 0;
}

int32_t MyDvdSetStopPos(int32_t handle, int32_t title, int32_t chapter) {
    std::shared_ptr<Disc> disc = Find(handle);
    if (!disc) return 0;
    std::lock_guard lock(disc->Mutex());
    return disc->SetStop(title, chapter) ? 1 : 0;
}

int64_t MyDVDSeek(int32_t handle, int64_t offset, int32_t origin) {
    std::shared_ptr<Disc> disc = Find(handle);
    if (!disc || origin != 0) return -1;
    std::lock_guard lock(disc->Mutex());
    return disc->Seek(offset);
}

int32_t MyDVDRead(int32_t handle, unsigned char* buffer, int32_t size) {
    std::shared_ptr<Disc> disc = Find(handle);
    if (!disc) return -1;
    std::lock_guard lock(disc->Mutex());
    return disc->Read(buffer, size);
}

void MyDVDClose(int32_t handle) {
    std::shared_ptr<Disc> disc;
    {
        HandleTable& t = Table();
        std::lock_guard lock(t.mutex);
        auto it = t.discs.find(handle);
        if (it == t.discs.end()) return;
        disc = std::move(it->second);
        t.discs.erase(it);
    }
    // The disc closes here, or when the last call still using it returns.
}

}  // extern "C"
