// Filter classes created by class id, and the in-process object factory.
//
// Each subsystem registers its filter classes at start-up by calling its own Register...
// function (no static-initialisation tricks), e.g. RegisterDecoderFilters(). The graph
// manager's intelligent connection (IGraphBuilder::Connect, Render) tries registered classes
// whose merit is above MERIT_DO_NOT_USE, highest merit first.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "media/com.h"
#include "media/interfaces.h"

inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

// Creates a filter; sets *phr (when given) on failure and returns an empty pointer.
using FilterFactory = std::function<ComPtr<IBaseFilter>(HRESULT* phr)>;

struct RegisteredFilter {
    CLSID clsid;
    std::wstring name;
    DWORD merit;
};

// Registers (or replaces) a class. name: the name the graph gives a filter it adds itself.
HRESULT RegisterFilterClass(REFCLSID clsid, std::wstring name, FilterFactory factory,
                            DWORD merit = MERIT_DO_NOT_USE);
// S_FALSE when the class was not registered.
HRESULT UnregisterFilterClass(REFCLSID clsid);
// REGDB_E_CLASSNOTREG when no such class is registered; the factory's error when it fails.
HRESULT CreateFilterByClsid(REFCLSID clsid, IBaseFilter** ppFilter);
// Every registered class, highest merit first (registration order among equals).
std::vector<RegisteredFilter> RegisteredFilters();

// In-process objects by class id: CLSID_FilterGraph, CLSID_SystemClock and the registered
// filter classes; the object is asked for riid.
HRESULT CreateInstance(REFCLSID rclsid, REFIID riid, void** ppv);
// The platform's call shape over CreateInstance (no aggregation, in-process only).
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv);
