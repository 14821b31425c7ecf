/*
 * A COM source filter that exposes a DVD area as a byte stream, opened from a path or from a DVD
 * handle that is already open. CreateDVDReader builds it over a table of DVD library functions, by
 * default kMyDVDLibrary. Load or SetDvdReader prepares m_stream and sets the stream media type.
 * SetArea, GetDuration and GetUnreadable pass straight on to m_stream.
 */
#include "dvd/dvdreader.h"

#include <cstring>
#include <new>
#include <string>

#include "media/registry.h"

namespace {

// wchar_t text (UTF-32 here) as UTF-8.
std::string ToUtf8(const std::wstring& w) {
    std::string out;
    for (wchar_t wc : w) {
        const uint32_t c = uint32_t(wc);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18 & 0x07));
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

HRESULT CreateDVDReader(IBaseFilter** ppFilter) {
    return CreateDVDReader(&kMyDVDLibrary, ppFilter);
}

HRESULT CreateDVDReader(const MyDVDFunctions* lib, IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, CDVDReader>(lib, &hr);
    if (!f) return E_OUTOFMEMORY;
    // The constructor reports its error through hr; f releases the object when this returns.
    if (FAILED(hr)) return hr;
    *ppFilter = f.detach();
    return S_OK;
}

HRESULT RegisterDVDSourceFilters() {
    return RegisterFilterClass(
        CLSID_DVDReader, L"DVD Reader",
        [](HRESULT* phr) {
            ComPtr<IBaseFilter> f;
            const HRESULT hr = CreateDVDReader(f.put());
            if (FAILED(hr) && phr) *phr = hr;
            return f;
        },
        MERIT_DO_NOT_USE);
}

CDVDReader::CDVDReader(const MyDVDFunctions* lib, HRESULT* phr)
    : CDVDStreamHolder(lib), CAsyncReader("DVD Reader", nullptr, &m_stream, phr, CLSID_DVDReader) {}

CDVDReader::~CDVDReader() = default;

HRESULT CDVDReader::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMyDVDReader) return GetInterface(static_cast<IMyDVDReader*>(this), ppv);
    if (riid == IFileSourceFilter::iid)
        return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IUnreadableStretches::iid)
        return GetInterface(static_cast<IUnreadableStretches*>(this), ppv);
    return CAsyncReader::NonDelegatingQueryInterface(riid, ppv);
}

void CDVDReader::SetStreamType() {
    m_mt.SetType(&MEDIATYPE_Stream);
    m_mt.SetSubtype(&GUID_NULL);  // any subtype
}

HRESULT CDVDReader::Load(LPCWSTR pszFileName, const AM_MEDIA_TYPE*) {
    if (!pszFileName) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    const std::wstring name = pszFileName;
    // The whole path: here a drive is a device node or a mount point, not a two-letter name.
    HRESULT hr = m_stream.Load(ToUtf8(name).c_str());
    if (FAILED(hr)) return hr;
    m_fileName = name;
    SetStreamType();
    return S_OK;
}

HRESULT CDVDReader::GetCurFile(LPWSTR* ppszFileName, AM_MEDIA_TYPE*) {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    // The size includes the terminating null; the caller frees the copy with CoTaskMemFree.
    const size_t bytes = (m_fileName.size() + 1) * sizeof(wchar_t);
    auto* name = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!name) {
        *ppszFileName = nullptr;
        return E_OUTOFMEMORY;
    }
    std::memcpy(name, m_fileName.c_str(), bytes);
    *ppszFileName = name;
    return S_OK;
}

HRESULT CDVDReader::SetDvdReader(int32_t handle) {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = m_stream.SetDvdReader(handle);
    if (FAILED(hr)) return hr;
    // A handle has no path, so GetCurFile reports this fixed name.
    m_fileName = L"DVD";
    SetStreamType();
    return S_OK;
}

HRESULT CDVDReader::SetArea(int32_t title, int32_t chapter) {
    return m_stream.SetArea(title, chapter);
}

HRESULT CDVDReader::GetDuration(int64_t* pDurationMs) {
    if (!pDurationMs) return E_POINTER;
    *pDurationMs = m_stream.Duration();
    return S_OK;
}

HRESULT CDVDReader::GetUnreadable(LONG index, LONGLONG* begin, LONGLONG* end, BOOL* gaveUp) {
    if (!begin || !end || !gaveUp) return E_POINTER;
    const std::vector<CDVDStream::Unreadable> list = m_stream.UnreadableStretches();
    // S_FALSE past the last stretch ends the caller's enumeration; each call takes a fresh copy of
    // the list.
    if (index < 0 || size_t(index) >= list.size()) return S_FALSE;
    const CDVDStream::Unreadable& u = list[size_t(index)];
    *begin = u.begin;
    *end = u.end;
    *gaveUp = u.gaveUp ? TRUE_ : FALSE_;
    return S_OK;
}
