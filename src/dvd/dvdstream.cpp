/*
 * Serves one title or chapter of an open disc as a byte stream for the pull reader, calling the
 * library only through the function table in m_lib. SetDvdReader or Load picks the handle, and
 * both end in SetAreaLocked, which resets the read state and works out m_length and m_areaEnd from
 * the disc description. SetPointer and Read then move through the area, refilling the 10240-byte
 * buffer from the library. After a failed library read, Read delivers zeros up to the m_resumeAt
 * that SkipUnreadable chose. The public methods take m_lock; SetAreaLocked and SkipUnreadable
 * expect their caller to hold it.
 */
#include "dvd/dvdstream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "media/log.h"

// The real library functions, in the member order of MyDVDFunctions; the constructor's default
// table.
const MyDVDFunctions kMyDVDLibrary = {MyDVDOpen, MyDVDGetInfo, MyDVDSetArea, MyDvdSetStopPos,
                                      MyDVDSeek, MyDVDRead,    MyDVDClose};

CDVDStream::CDVDStream(const MyDVDFunctions* lib) : m_lib(lib) {}

CDVDStream::~CDVDStream() {
    // Only a handle opened by Load is closed here; a handle adopted through SetDvdReader is left
    // open.
    if (m_ownsHandle && m_handle) m_lib->Close(m_handle);
}

// Allocates the read buffer once; later calls keep it. A failed allocation returns false instead
// of letting the exception out, so the callers can answer E_FAIL.
bool CDVDStream::AllocateBuffer() {
    if (m_buffer) return true;
    try {
        m_buffer = std::make_unique<BYTE[]>(kBufferSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

HRESULT CDVDStream::SetDvdReader(int32_t handle) {
    CAutoLock lock(&m_lock);
    if (!AllocateBuffer()) return E_FAIL;
    // A handle that names no open disc leaves the stream as it was.
    MyDVDInfo info{};
    if (!handle || !m_lib->GetInfo(handle, &info)) return E_FAIL;
    // The old handle is closed only when this stream opened it and it differs from the new one, so
    // adopting the same handle again does not close it.
    if (m_ownsHandle && m_handle && m_handle != handle) m_lib->Close(m_handle);
    m_handle = handle;
    m_info = info;
    SetAreaLocked(0, -1);
    // Cleared after the area is set, so neither a later Load nor the destructor closes the adopted
    // handle.
    m_ownsHandle = false;
    return S_OK;
}

HRESULT CDVDStream::Load(const char* path) {
    CAutoLock lock(&m_lock);
    if (!AllocateBuffer() || !path) return E_FAIL;
    const int32_t handle = m_lib->Open(path);
    if (!handle) return E_FAIL;
    if (m_ownsHandle && m_handle) m_lib->Close(m_handle);
    m_handle = handle;
    // Zeroed first, so a GetInfo that writes nothing leaves a title count of 0 and an empty area
    // instead of the previous disc's description.
    std::memset(&m_info, 0, sizeof m_info);
    m_lib->GetInfo(m_handle, &m_info);
    SetAreaLocked(0, -1);
    m_ownsHandle = true;
    return S_OK;
}

HRESULT CDVDStream::SetArea(int32_t title, int32_t chapter) {
    CAutoLock lock(&m_lock);
    SetAreaLocked(title, chapter);
    return S_OK;
}

// Chapter -1 asks the library for chapter 0 and stops at the next title; chapter c stops at
// chapter c + 1. For example, title 2 with chapter -1 gives SetArea(h, 2, 0) and SetStopPos(h, 3,
// 0), while title 2 with chapter 4 gives SetArea(h, 2, 4) and SetStopPos(h, 2, 5).
void CDVDStream::SetAreaLocked(int32_t title, int32_t chapter) {
    if (m_buffer) std::memset(m_buffer.get(), 0, kBufferSize);
    m_readPointer = m_buffer.get();
    m_remaining = 0;
    m_title = title;
    m_chapter = chapter;
    m_lib->SetArea(m_handle, title, chapter == -1 ? 0 : chapter);
    if (chapter == -1)
        m_lib->SetStopPos(m_handle, title + 1, 0);
    else
        m_lib->SetStopPos(m_handle, title, chapter + 1);
    m_position = 0;
    m_resumeAt = -1;
    m_skipSectors = 1;
    m_failedAttempts = 0;
    m_gaveUp = false;
    m_unreadable.clear();
    // The whole title's size even for one chapter; Read corrects it at the chapter's end.
    // A title the description does not hold has no bytes.
    m_length = 0;
    m_areaEnd = 0;
    // The title index is checked against both the described count and MYDVD_MAX_TITLES, so a
    // description that claims more titles is never indexed past the array.
    if (title >= 0 && title < std::min<int32_t>(m_info.titleCount, MYDVD_MAX_TITLES)) {
        const MyDVDTitleInfo& t = m_info.titles[title];
        const int chapters = std::clamp<int32_t>(t.chapterCount, 0, MYDVD_MAX_CHAPTERS);
        for (int c = 0; c < chapters; ++c)
            m_length += LONGLONG(t.chapterSectors[c]) * 2048;
        // With chapter sectors {100, 50}, m_length is 307200 for every chapter; chapter 1 gives
        // m_areaEnd 102400, and chapter -1 or an out-of-range chapter gives 307200.
        m_areaEnd = chapter >= 0 && chapter < chapters ? LONGLONG(t.chapterSectors[chapter]) * 2048
                                                       : m_length;
    }
}

std::vector<CDVDStream::Unreadable> CDVDStream::UnreadableStretches() {
    CAutoLock lock(&m_lock);
    return m_unreadable;
}

// The stretch is m_skipSectors sectors from m_position, cut at the area's end. With m_position
// 4096, m_areaEnd 8192 and m_skipSectors 4, end is min(4096 + 8192, 8192) = 8192. Once the
// position is past m_areaEnd, end equals the position and the area counts as ended.
bool CDVDStream::SkipUnreadable() {
    if (m_gaveUp) return false;
    const LONGLONG end =
        std::min(m_position + LONGLONG(m_skipSectors) * 2048, std::max(m_areaEnd, m_position));
    if (end <= m_position) return false;  // the area has ended
    // The 25th failure in a row gives up. It records a gaveUp stretch to the area's end, and the
    // false return makes Read end the stream at the current position.
    if (++m_failedAttempts > kGiveUpAttempts) {
        m_gaveUp = true;
        m_unreadable.push_back({m_position, std::max(m_areaEnd, m_position), true});
        return false;
    }
    // Met again after a seek back, or going on from the last one: one stretch.
    auto it = std::find_if(m_unreadable.begin(), m_unreadable.end(), [&](const Unreadable& u) {
        return !u.gaveUp && u.begin <= m_position && m_position <= u.end;
    });
    if (it != m_unreadable.end())
        it->end = std::max(it->end, end);
    else
        m_unreadable.push_back({m_position, end, false});
    // Read delivers zeros up to end and only then seeks the library there. The next step doubles:
    // 1, 2, 4 and so on, capped at 512 sectors.
    m_resumeAt = end;
    m_skipSectors = std::min(m_skipSectors * 2, kMaxSkipSectors);
    DebugLog("unreadable sectors at byte %lld, reading on at %lld\n",
             static_cast<long long>(m_position), static_cast<long long>(end));
    return true;
}

LONGLONG CDVDStream::Duration() {
    CAutoLock lock(&m_lock);
    if (m_title < 0 || m_title >= std::min<int32_t>(m_info.titleCount, MYDVD_MAX_TITLES)) return 0;
    const double ms = m_info.titles[m_title].durationMs;
    // A duration that is not finite, not positive or too large for LONGLONG reads as 0 instead of
    // overflowing the conversion.
    return std::isfinite(ms) && ms > 0 && ms < 9.2e18 ? LONGLONG(ms) : 0;
}

HRESULT CDVDStream::SetPointer(LONGLONG llPos) {
    CAutoLock lock(&m_lock);
    // Inside the bytes already buffered (or exactly at their end): no library call.
    if (m_position <= llPos && llPos <= m_position + m_remaining) {
        const int32_t skip = int32_t(llPos - m_position);
        m_readPointer += skip;
        m_position = llPos;
        m_remaining -= skip;
        return S_OK;
    }
    // After the stream has given up, no offset at or past the shortened length can be reached
    // again.
    if (m_gaveUp && llPos >= m_length) return E_FAIL;
    const int64_t r = m_lib->Seek(m_handle, llPos, 0);
    if (r < 0) return E_FAIL;
    m_position = r;
    m_remaining = 0;
    m_readPointer = m_buffer.get();
    // A library seek is a fresh start: the pending zeros, the skip step and the failure count are
    // reset.
    m_resumeAt = -1;
    m_skipSectors = 1;
    m_failedAttempts = 0;
    if (r == llPos) return S_OK;
    // The library landed before the offset: read up to it and throw the bytes away. A
    // library landing further back than the scratch buffer holds is served in pieces, and a
    // discard that falls short fails, so that no read ever starts at the wrong byte.
    if (r > llPos) return E_FAIL;
    BYTE scratch[kScratchSize];
    HRESULT hr = S_OK;
    while (m_position < llPos) {
        const LONG want = LONG(std::min<LONGLONG>(llPos - m_position, kScratchSize));
        LONG got = 0;
        // The discard goes through Read, so any failure met while skipping is handled by the same
        // zero and give-up rules.
        hr = Read(scratch, want, FALSE_, &got);
        if (FAILED(hr)) return hr;
        if (got < want) return E_FAIL;
    }
    return hr;
}

// Copies from the buffer and refills it as it empties, until dwBytesToRead bytes are copied or the
// stream ends. The alignment flag is not used. The call answers S_OK with a short count when some
// bytes were copied, and E_FAIL when none were.
HRESULT CDVDStream::Read(BYTE* pbBuffer, LONG dwBytesToRead, BOOL, LONG* pcbActual) {
    CAutoLock lock(&m_lock);
    if (pcbActual) *pcbActual = 0;
    if (m_remaining < 0 || !m_buffer) return E_FAIL;
    if (!pbBuffer && dwBytesToRead > 0) return E_POINTER;
    LONG copied = 0;
    while (copied < dwBytesToRead) {
        if (m_remaining > 0) {
            const LONG n = std::min<LONG>(m_remaining, dwBytesToRead - copied);
            std::memcpy(pbBuffer + copied, m_readPointer, size_t(n));
            m_readPointer += n;
            m_position += n;
            m_remaining -= n;
            copied += n;
            continue;
        }
        m_readPointer = m_buffer.get();
        if (m_gaveUp && m_position >= m_length) break;
        if (m_resumeAt > m_position) {
            // Zeros in place of the unreadable sectors: every byte after them keeps its place.
            m_remaining = int32_t(std::min<LONGLONG>(m_resumeAt - m_position, kBufferSize));
            std::memset(m_buffer.get(), 0, size_t(m_remaining));
            continue;
        }
        // The first refill after the zeros seeks the library to the byte after the stretch; if the
        // seek cannot land there, the stream ends at the current position.
        if (m_resumeAt >= 0) {
            m_resumeAt = -1;
            if (m_lib->Seek(m_handle, m_position, 0) != m_position) {
                m_remaining = 0;
                m_length = m_position;
                break;
            }
        }
        // A negative count is a failed read; SkipUnreadable then chooses between zeros and ending
        // the stream.
        m_remaining = m_lib->Read(m_handle, m_buffer.get(), kBufferSize);
        if (m_remaining < 0) {
            DebugLog("MyDVDRead error\n");
            m_remaining = 0;
            if (SkipUnreadable()) continue;
            m_length = m_position;
            break;
        }
        if (m_remaining == 0) {
            m_length = m_position;
            break;
        }
        m_failedAttempts = 0;
        m_skipSectors = 1;
        // A count above the request is cut to the buffer size, so the copies never read past the
        // buffer.
        m_remaining = std::min(m_remaining, kBufferSize);
    }
    if (pcbActual) *pcbActual = copied;
    return copied > 0 ? S_OK : E_FAIL;
}

LONGLONG CDVDStream::Size(LONGLONG* pSizeAvailable) {
    CAutoLock lock(&m_lock);
    // This is the length as currently known: the whole title until a read meets the end, then the
    // position reached.
    if (pSizeAvailable) *pSizeAvailable = m_length;
    return m_length;
}

DWORD CDVDStream::Alignment() {
    return 1;
}

void CDVDStream::Lock() {
    // The same lock that the methods take, so a caller can hold it across SetPointer and Read.
    m_lock.Lock();
}

void CDVDStream::Unlock() {
    m_lock.Unlock();
}
