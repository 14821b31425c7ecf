/*
 * Reads a pull source as bytes and bits through a single cache buffer. The constructor sorts the
 * source into streaming (no total yet), random access (total equals available) or neither. Read
 * serves the cache first, then whole cache-sized reads straight to the caller, and refills the
 * cache for the tail. The bit reader keeps a 64-bit buffer ahead of m_pos, so any seek must empty
 * it. UpdateLength runs before reads and can switch a growing source to random access once its
 * lengths meet.
 */
#include "demux/basesplitterfile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

CBaseSplitterFile::CBaseSplitterFile(IAsyncReader* pAsyncReader, HRESULT& hr, int cachelen)
    : m_pAsyncReader(pAsyncReader) {
    if (!m_pAsyncReader) {
        hr = E_UNEXPECTED;
        return;
    }
    LONGLONG total = 0, available = 0;
    hr = m_pAsyncReader->Length(&total, &available);
    if (FAILED(hr)) return;
    if (total < 0 || available < 0) {
        hr = E_FAIL;
        return;
    }
    // For example, total 0 and available 4000 gives a streaming length of 4000; total 9000 and
    // available 3000 gives neither, with length 9000.
    m_fStreaming = total == 0 && available > 0;
    m_fRandomAccess = total > 0 && total == available;
    m_len = m_fStreaming ? available : total;

    if (cachelen <= 0) cachelen = 65536;
    try {
        m_cache.resize(size_t(cachelen));
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
        return;
    }
    m_cachetotal = cachelen;
    hr = S_OK;
}

CBaseSplitterFile::~CBaseSplitterFile() = default;

void CBaseSplitterFile::UpdateLength() {
    if (m_fRandomAccess || m_fInComplete) return;
    LONGLONG total = 0, available = 0;
    if (FAILED(m_pAsyncReader->Length(&total, &available))) return;
    if (m_fStreaming && available > m_len) m_len = available;
    if (total > 0 && total == available) {
        m_fRandomAccess = true;
        m_fStreaming = false;
        m_len = total;
        // The hook parses elsewhere in the file; whatever the caller was in the middle of
        // (position and bit buffer) is put back afterwards.
        const int64_t pos = m_pos;
        const uint64_t bitbuff = m_bitbuff;
        const int bitlen = m_bitlen;
        // OnComplete may call Read, which calls UpdateLength again; the flag stops that from
        // recursing.
        m_fInComplete = true;
        OnComplete();
        m_fInComplete = false;
        m_pos = pos;
        m_bitbuff = bitbuff;
        m_bitlen = bitlen;
    }
}

HRESULT CBaseSplitterFile::FillCache(int64_t pos, int64_t need) {
    // Read ahead up to a whole cache, but at least what the caller needs. When the read-ahead
    // runs past the end of what the source can deliver (a chapter that ends before the length
    // the source first reported), the bytes actually needed are asked for on their own.
    int64_t n = std::clamp<int64_t>(m_len - pos, need, m_cachetotal);
    // The cache counts as empty before the read, so a failed read never leaves stale bytes marked
    // valid.
    m_cachelen = 0;
    HRESULT hr = m_pAsyncReader->SyncRead(pos, LONG(n), m_cache.data());
    if (hr != S_OK && n > need) {
        n = need;
        hr = m_pAsyncReader->SyncRead(pos, LONG(n), m_cache.data());
    }
    if (hr != S_OK) return hr;
    m_cachepos = pos;
    m_cachelen = n;
    return S_OK;
}

HRESULT CBaseSplitterFile::Read(BYTE* pData, int64_t len) {
    if (len < 0) return E_INVALIDARG;
    if (len == 0) return S_OK;
    if (!pData) return E_POINTER;

    UpdateLength();

    // The position is only stored at the end, so any failed step leaves m_pos unchanged.
    int64_t pos = m_pos;
    BYTE* out = pData;
    int64_t left = len;

    if (m_cachelen > 0 && pos >= m_cachepos && pos < m_cachepos + m_cachelen) {
        const int64_t n = std::min(left, m_cachepos + m_cachelen - pos);
        std::memcpy(out, m_cache.data() + (pos - m_cachepos), size_t(n));
        pos += n;
        out += n;
        left -= n;
    }

    // For example, 150000 bytes with no cached prefix take two direct 65536-byte reads, and the
    // 18928-byte tail goes through FillCache.
    while (left >= m_cachetotal) {
        const HRESULT hr = m_pAsyncReader->SyncRead(pos, LONG(m_cachetotal), out);
        if (hr != S_OK) return hr;
        pos += m_cachetotal;
        out += m_cachetotal;
        left -= m_cachetotal;
    }

    if (left > 0) {
        const HRESULT hr = FillCache(pos, left);
        if (hr != S_OK) return hr;
        std::memcpy(out, m_cache.data(), size_t(left));
        pos += left;
    }

    m_pos = pos;
    return S_OK;
}

void CBaseSplitterFile::SeekTo(int64_t pos) {
    m_pos = std::clamp<int64_t>(pos, 0, m_len);
    m_bitlen = 0;
    m_bitbuff = 0;
}

HRESULT CBaseSplitterFile::ReadBytes(BYTE* pData, int64_t len) {
    if (len < 0) return E_INVALIDARG;
    BitByteAlign();
    // Whole bytes of the bit buffer come first; the position does not move on a failure.
    const int fromBits = int(std::min<int64_t>(m_bitlen >> 3, len));
    if (fromBits > 0 && len > fromBits) {
        // The rest is read before the buffer is drained, so a failed read leaves the bit buffer
        // intact.
        const HRESULT hr = Read(pData + fromBits, len - fromBits);
        if (hr != S_OK) return hr;
    }
    for (int i = 0; i < fromBits; ++i) {
        m_bitlen -= 8;
        pData[i] = BYTE(m_bitbuff >> m_bitlen);
    }
    // Keeps only the bits not yet handed out.
    m_bitbuff &= m_bitlen ? (uint64_t(1) << m_bitlen) - 1 : 0;
    if (fromBits == 0) return Read(pData, len);
    return S_OK;
}

uint64_t CBaseSplitterFile::ReadBits(int n, bool peek) {
    // The limit of 56 bits keeps the buffer within 64 bits. At most 55 bits remain before the loop
    // adds a byte, so the total is at most 63.
    if (n <= 0 || n > 56) return 0;
    while (m_bitlen < n) {
        BYTE b;
        if (Read(&b, 1) != S_OK) return 0;
        m_bitbuff = (m_bitbuff << 8) | b;
        m_bitlen += 8;
    }
    const int shift = m_bitlen - n;
    const uint64_t value = (m_bitbuff >> shift) & ((uint64_t(1) << n) - 1);
    if (!peek) {
        m_bitlen = shift;
        m_bitbuff &= shift ? (uint64_t(1) << shift) - 1 : 0;
    }
    return value;
}

bool CBaseSplitterFile::FindStartCode(BYTE& code, int64_t limit) {
    BitByteAlign();
    // Starting with all ones means no match can appear before three real bytes have been shifted
    // in.
    uint32_t window = 0xFFFFFFFF;
    // Bytes still in the bit buffer first.
    while (m_bitlen > 0) {
        if (limit <= 0) return false;
        window = (window << 8) | uint32_t(ReadBits(8));
        --limit;
        // The mask tests for bytes 00 00 01 followed by any code byte.
        if ((window & 0xFFFFFF00) == 0x00000100) {
            code = BYTE(window);
            return true;
        }
    }
    // The window carries over between cache refills, so a code that straddles two fills is still
    // found.
    while (limit > 0 && m_pos < m_len) {
        if (!(m_cachelen > 0 && m_pos >= m_cachepos && m_pos < m_cachepos + m_cachelen)) {
            UpdateLength();
            if (FillCache(m_pos, 1) != S_OK) return false;
        }
        // Scan what the cache holds at the position directly.
        const BYTE* p = m_cache.data() + (m_pos - m_cachepos);
        const int64_t avail = std::min({limit, m_cachepos + m_cachelen - m_pos, m_len - m_pos});
        for (int64_t i = 0; i < avail; ++i) {
            window = (window << 8) | p[i];
            if ((window & 0xFFFFFF00) == 0x00000100) {
                m_pos += i + 1;
                code = BYTE(window);
                return true;
            }
        }
        m_pos += avail;
        limit -= avail;
    }
    return false;
}

HRESULT CBaseSplitterFile::HasData(int64_t len, int waitms) {
    if (!m_fStreaming) return GetRemaining() > 0 ? S_OK : E_FAIL;
    UpdateLength();
    // UpdateLength may have just ended streaming, so the flag is checked again.
    if (m_fStreaming) {
        if (GetRemaining() >= len) return S_OK;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitms));
        return S_FALSE;
    }
    return GetRemaining() > 0 ? S_OK : E_FAIL;
}

void CBaseSplitterFile::ShrinkToSource() {
    if (!m_fRandomAccess) return;
    LONGLONG total = 0, available = 0;
    // The length only ever shrinks here, and the position is pulled back within it.
    if (FAILED(m_pAsyncReader->Length(&total, &available)) || total < 0 || total >= m_len) return;
    m_len = total;
    if (m_pos > m_len) SeekTo(m_len);
}
