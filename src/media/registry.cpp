/*
 * Keeps a process-wide list of filter classes, each a CLSID with a name, merit and factory, and
 * creates objects from it. Every read or change of the list happens under one mutex, while
 * factories run outside it. CreateInstance is the entry point: the graph and system clock CLSIDs
 * are built directly, any other CLSID goes through the list, and the object is then queried for
 * the requested interface; CoCreateInstance differs only in refusing aggregation.
 */
#include "media/registry.h"

#include <algorithm>
#include <mutex>

#include "media/clock.h"
#include "media/graph.h"
#include "media/guids.h"

namespace {

struct Entry {
    RegisteredFilter info;
    FilterFactory factory;
};

std::mutex g_mutex;
// Constructed on the first call.
std::vector<Entry>& Classes() {
    static std::vector<Entry> classes;
    return classes;
}

}  // namespace

// Registering a known CLSID replaces its name, merit and factory in place, so each CLSID appears
// once and keeps its first position.
HRESULT RegisterFilterClass(REFCLSID clsid, std::wstring name, FilterFactory factory, DWORD merit) {
    if (!factory) return E_POINTER;
    std::lock_guard lk(g_mutex);
    auto& classes = Classes();
    for (Entry& e : classes)
        if (e.info.clsid == clsid) {
            e.info.name = std::move(name);
            e.info.merit = merit;
            e.factory = std::move(factory);
            return S_OK;
        }
    classes.push_back({{clsid, std::move(name), merit}, std::move(factory)});
    return S_OK;
}

HRESULT UnregisterFilterClass(REFCLSID clsid) {
    std::lock_guard lk(g_mutex);
    auto& classes = Classes();
    auto it = std::find_if(classes.begin(), classes.end(),
                           [&](const Entry& e) { return e.info.clsid == clsid; });
    // An unknown CLSID is not an error; S_FALSE reports that nothing was removed.
    if (it == classes.end()) return S_FALSE;
    classes.erase(it);
    return S_OK;
}

HRESULT CreateFilterByClsid(REFCLSID clsid, IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    // A copy, so the factory can run after the lock is released even if the class is unregistered
    // meanwhile.
    FilterFactory factory;
    {
        std::lock_guard lk(g_mutex);
        for (const Entry& e : Classes())
            if (e.info.clsid == clsid) factory = e.factory;
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    // Called without the registry lock: a factory may look up other classes.
    HRESULT hr = S_OK;
    ComPtr<IBaseFilter> f = factory(&hr);
    // A null filter with a success code becomes E_OUTOFMEMORY; a filter with a failing code is
    // released and the code returned.
    if (!f) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    *ppFilter = f.detach();
    return S_OK;
}

std::vector<RegisteredFilter> RegisteredFilters() {
    std::vector<RegisteredFilter> out;
    {
        std::lock_guard lk(g_mutex);
        for (const Entry& e : Classes())
            out.push_back(e.info);
    }
    // Highest merit first; equal merits keep registration order, which re-registering does not
    // change.
    std::stable_sort(
        out.begin(), out.end(),
        [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
    return out;
}

HRESULT CreateInstance(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> obj;
    if (rclsid == CLSID_FilterGraph) {
        ComPtr<IGraphBuilder> g;
        HRESULT hr = CreateFilterGraph(g.put());
        if (FAILED(hr)) return hr;
        obj = g.as<IUnknown>();
    } else if (rclsid == CLSID_SystemClock) {
        ComPtr<IReferenceClock> c;
        HRESULT hr = CreateSystemClock(c.put());
        if (FAILED(hr)) return hr;
        obj = c.as<IUnknown>();
    } else {
        ComPtr<IBaseFilter> f;
        HRESULT hr = CreateFilterByClsid(rclsid, f.put());
        if (FAILED(hr)) return hr;
        obj = f.as<IUnknown>();
    }
    // as<IUnknown> can come back empty.
    if (!obj) return E_NOINTERFACE;
    return obj->QueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD /*dwClsContext*/, REFIID riid,
                         void** ppv) {
    // dwClsContext plays no part; every class is built in this process.
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return CreateInstance(rclsid, riid, ppv);
}
