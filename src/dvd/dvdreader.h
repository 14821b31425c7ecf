// CDVDReader: the first filter of every graph. Presents one title or chapter of the loaded disc
// as a byte stream on its output pin "Output" (IAsyncReader), through CDVDStream.
#pragma once

#include <string>

#include "dvd/dvdstream.h"
#include "dvd/unreadable.h"
#include "media/asyncrdr.h"

inline constexpr CLSID CLSID_DVDReader = MakeGuid("783EAEDE-D5EE-4FCE-1C8F-A4F53D0A2F73");

struct IMyDVDReader : IUnknown {
    static constexpr IID iid = MakeGuid("1ADB4EE7-45A0-4459-A508-AD77B32C01B2");
    // Adopts a DVD handle opened elsewhere (the stream never closes it) and selects the whole
    // first title. E_FAIL when the handle names no open disc.
    virtual HRESULT SetDvdReader(int32_t handle) = 0;
    // Selects what is read: chapter -1 for the whole title. Always S_OK.
    virtual HRESULT SetArea(int32_t title, int32_t chapter) = 0;
    // The current title's duration in whole milliseconds. Always S_OK (E_POINTER for null).
    virtual HRESULT GetDuration(int64_t* pDurationMs) = 0;
};
inline constexpr IID IID_IMyDVDReader = IMyDVDReader::iid;

// Creates the reader; E_OUTOFMEMORY when it cannot be allocated. The second form reads through
// the given functions instead of the DVD access library (tests).
HRESULT CreateDVDReader(IBaseFilter** ppFilter);
HRESULT CreateDVDReader(const MyDVDFunctions* lib, IBaseFilter** ppFilter);

// Registers CLSID_DVDReader with the graph layer's filter classes ("DVD Reader", never chosen
// by intelligent connection), so that it can also be created by class id.
HRESULT RegisterDVDSourceFilters();

// Holds the stream ahead of the reader base, so that the stream is built before the pull
// machinery that reads it and outlives it.
struct CDVDStreamHolder {
    explicit CDVDStreamHolder(const MyDVDFunctions* lib) : m_stream(lib) {}
    CDVDStream m_stream;
};

class CDVDReader : private CDVDStreamHolder,
                   public CAsyncReader,
                   public IFileSourceFilter,
                   public IMyDVDReader,
                   public IUnreadableStretches {
  public:
    CDVDReader(const MyDVDFunctions* lib, HRESULT* phr);
    ~CDVDReader() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFileSourceFilter. Load opens the path itself (the whole path: a drive node, mount
    // point, folder or image); the media type is ignored.
    HRESULT Load(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    // The name in task memory ("DVD" after SetDvdReader); the media type is left untouched.
    HRESULT GetCurFile(LPWSTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    // IMyDVDReader
    HRESULT SetDvdReader(int32_t handle) override;
    HRESULT SetArea(int32_t title, int32_t chapter) override;
    HRESULT GetDuration(int64_t* pDurationMs) override;

    // IUnreadableStretches: the stream's stretches of the current area.
    HRESULT GetUnreadable(LONG index, LONGLONG* begin, LONGLONG* end, BOOL* gaveUp) override;

    CDVDStream& Stream() { return m_stream; }

  private:
    void SetStreamType();

    std::wstring m_fileName;
};
