// CDVDStream: one title or chapter of an open disc as a byte stream for the pull reader, read
// from the DVD access library in 10240-byte pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dvd/mydvd.h"
#include "media/asyncrdr.h"
#include "media/sync.h"

// The DVD access library as the stream calls it. Tests put counting or simulating functions
// in its place; everything else uses kMyDVDLibrary.
struct MyDVDFunctions {
    int32_t (*Open)(const char* path);
    int32_t (*GetInfo)(int32_t handle, MyDVDInfo* info);
    int32_t (*SetArea)(int32_t handle, int32_t title, int32_t chapter);
    int32_t (*SetStopPos)(int32_t handle, int32_t title, int32_t chapter);
    int64_t (*Seek)(int32_t handle, int64_t offset, int32_t origin);
    int32_t (*Read)(int32_t handle, unsigned char* buffer, int32_t size);
    void (*Close)(int32_t handle);
};
extern const MyDVDFunctions kMyDVDLibrary;

class CDVDStream : public CAsyncStream {
  public:
    static constexpr int32_t kBufferSize = 10240;
    static constexpr int32_t kScratchSize = 20480;

    explicit CDVDStream(const MyDVDFunctions* lib = &kMyDVDLibrary);
    ~CDVDStream() override;
    CDVDStream(const CDVDStream&) = delete;
    CDVDStream& operator=(const CDVDStream&) = delete;

    // CAsyncStream
    HRESULT SetPointer(LONGLONG llPos) override;
    HRESULT Read(BYTE* pbBuffer, LONG dwBytesToRead, BOOL bAlignToSample, LONG* pcbActual) override;
    LONGLONG Size(LONGLONG* pSizeAvailable = nullptr) override;
    DWORD Alignment() override;
    void Lock() override;
    void Unlock() override;

    // Adopts a handle opened elsewhere and selects the whole first title. E_FAIL when the
    // buffer cannot be allocated or the handle names no open disc (the stream then keeps its
    // previous state).
    HRESULT SetDvdReader(int32_t handle);
    // Opens `path` itself (the stream then closes the handle) and selects the whole first
    // title. E_FAIL when it cannot.
    HRESULT Load(const char* path);
    // Selects what is read: a whole title (chapter -1) or one chapter. Always S_OK.
    HRESULT SetArea(int32_t title, int32_t chapter);
    // The current title's duration in whole milliseconds (0 without a valid title).
    LONGLONG Duration();

    int32_t Handle() const { return m_handle; }

    // Unreadable sectors. A read that fails (a scratched disc gives EIO; sectors beyond a cut
    // file fail too) does not end the stream: the failing sectors are delivered as zeros and
    // reading tries again after them, skipping 1, 2, 4 ... up to kMaxSkipSectors sectors at a
    // time while the failures go on. After kGiveUpAttempts failed attempts in a row the stream
    // gives up: it ends there (Size() becomes the position reached) and reads after it fail.
    // A good read, a seek through the library or a new area starts the count again.
    static constexpr int32_t kMaxSkipSectors = 512;  // 1 MiB
    static constexpr int kGiveUpAttempts = 24;
    struct Unreadable {
        LONGLONG begin = 0;  // bytes from the area's start
        LONGLONG end = 0;
        bool gaveUp = false;  // reading stopped at begin; end is the area's end
    };
    // The stretches of the current area delivered as zeros, in the order met (adjacent ones
    // merged).
    std::vector<Unreadable> UnreadableStretches();

  private:
    bool AllocateBuffer();
    void SetAreaLocked(int32_t title, int32_t chapter);
    // After a failed library read at m_position: marks the next stretch as unreadable and
    // true, or false when the stream gives up (or the area has ended).
    bool SkipUnreadable();

    CCritSec m_lock;
    bool m_ownsHandle = false;
    int32_t m_handle = 0;
    LONGLONG m_position = 0;
    LONGLONG m_length = 0;
    std::unique_ptr<BYTE[]> m_buffer;
    BYTE* m_readPointer = nullptr;
    int32_t m_remaining = 0;  // negative after a failed library read
    int32_t m_title = 0;
    int32_t m_chapter = -1;
    LONGLONG m_areaEnd = 0;     // the area's byte length (the chapter's for one chapter)
    LONGLONG m_resumeAt = -1;   // zeros are delivered up to here, then the library is asked
    int32_t m_skipSectors = 1;  // the next unreadable step
    int m_failedAttempts = 0;   // failed library reads in a row
    bool m_gaveUp = false;      // reading ended at m_length for good
    std::vector<Unreadable> m_unreadable;

    const MyDVDFunctions* m_lib;
    MyDVDInfo m_info{};
};
