// A cached byte and bit reader over a pull reader (IAsyncReader). Every parse of the splitter
// goes through it: one cache buffer, large reads bypass it in whole cache-sized blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "media/com.h"
#include "media/interfaces.h"

class CBaseSplitterFile {
  public:
    // Fails (through hr) with E_UNEXPECTED without a reader, the reader's error when its
    // length cannot be had, E_FAIL for a negative length and E_OUTOFMEMORY without a cache.
    CBaseSplitterFile(IAsyncReader* pAsyncReader, HRESULT& hr, int cachelen = 65536);

    // Copies len bytes at the position through the cache and advances the position. A reader
    // call that does not deliver every byte asked for (S_FALSE or an error) fails the read: the
    // result is returned and the position stays where it was. The bit buffer is not touched.
    virtual HRESULT Read(BYTE* pData, int64_t len);
    // Runs once, when a reader that was still growing reports its final length.
    virtual void OnComplete() {}
    virtual ~CBaseSplitterFile();
    // Moves to pos, clamped to 0..length, and empties the bit buffer.
    virtual void SeekTo(int64_t pos);

    CBaseSplitterFile(const CBaseSplitterFile&) = delete;
    CBaseSplitterFile& operator=(const CBaseSplitterFile&) = delete;

    // The position; whole bytes waiting in the bit buffer count as not yet read.
    int64_t GetPos() const { return m_pos - (m_bitlen >> 3); }
    int64_t GetLength() const { return m_len; }
    int64_t GetRemaining() const {
        int64_t r = m_len - GetPos();
        return r > 0 ? r : 0;
    }
    bool IsStreaming() const { return m_fStreaming; }
    bool IsRandomAccess() const { return m_fRandomAccess; }

    // Byte reads: drop the bits of a partly read byte, use the whole bytes of the bit buffer
    // first, then read on.
    HRESULT ReadBytes(BYTE* pData, int64_t len);
    // n bits (1..56), most significant first. With peek the bits stay to be read again. When
    // the data cannot be read the result is 0.
    uint64_t ReadBits(int n, bool peek = false);
    void BitByteAlign() { m_bitlen &= ~7; }
    void BitFlush() { m_bitlen = 0; }
    // Skips n bytes forward (a seek relative to the position).
    void Skip(int64_t n) { SeekTo(GetPos() + n); }

    // Aligns to a byte, then reads at most limit bytes looking for 00 00 01 xx. On success the
    // position is just after xx, which is returned in code.
    bool FindStartCode(BYTE& code, int64_t limit = 65536);

    // Takes a shorter length of a random-access source (one that gave up reading part-way).
    void ShrinkToSource();

    // S_OK while data remains (at least len bytes when the source is still growing);
    // E_FAIL at the end; S_FALSE after waiting waitms for a growing source.
    HRESULT HasData(int64_t len, int waitms);

  protected:
    // Refreshes the lengths of a reader that is not random access yet; runs OnComplete once
    // its total and available lengths meet.
    void UpdateLength();

    ComPtr<IAsyncReader> m_pAsyncReader;

  private:
    HRESULT FillCache(int64_t pos, int64_t need);

    std::vector<BYTE> m_cache;
    int64_t m_cachepos = 0;    // file position of m_cache[0]
    int64_t m_cachelen = 0;    // valid bytes in the cache
    int64_t m_cachetotal = 0;  // cache capacity
    bool m_fStreaming = false;
    bool m_fRandomAccess = false;
    bool m_fInComplete = false;
    int64_t m_pos = 0;  // position of the next byte to fetch into the bit buffer or to copy
    int64_t m_len = 0;
    uint64_t m_bitbuff = 0;
    int m_bitlen = 0;
};
