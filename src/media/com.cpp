/*
 * Implements the reference-counting core declared in com.h: a process-wide count of live CUnknown
 * objects, GUID formatting, the non-delegating IUnknown of CUnknown, and the Identity forwarder
 * that a stand-alone object uses as its owner. An object's IUnknown calls reach its owner, and for
 * a stand-alone object that owner is its Identity, which forwards back to the non-delegating
 * methods here. Task memory is plain malloc/free.
 */
#include "media/com.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_objects{0};
}

std::string GuidToString(const GUID& g) {
    // The braced form is 38 characters (2 braces, 32 hex digits, 4 dashes), so 40 leaves room for
    // the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

CUnknown::CUnknown(const char* name, IUnknown* outer)
    : name_(name), owner_(outer ? outer : &identity_) {
    g_objects.fetch_add(1, std::memory_order_relaxed);
}

CUnknown::~CUnknown() { g_objects.fetch_sub(1, std::memory_order_relaxed); }

long CUnknown::ObjectCount() { return g_objects.load(); }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        // The identity of an aggregated object is its outer object's.
        return GetInterface(owner_, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return ref_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CUnknown::NonDelegatingRelease() {
    ULONG r = ref_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) {
        // Guard against re-entry: a destructor that takes and drops a reference to itself
        // must not delete the object twice.
        ref_.store(1);
        delete this;
    }
    return r;
}

HRESULT CUnknown::Identity::QueryInterface(REFIID riid, void** ppv) {
    return self->NonDelegatingQueryInterface(riid, ppv);
}
ULONG CUnknown::Identity::AddRef() { return self->NonDelegatingAddRef(); }
ULONG CUnknown::Identity::Release() { return self->NonDelegatingRelease(); }

HRESULT GetInterface(IUnknown* p, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = p;
    if (p) p->AddRef();
    return S_OK;
}

// A zero-byte request is rounded up to one byte, so a successful call does not return a null
// pointer.
void* CoTaskMemAlloc(size_t n) { return std::malloc(n ? n : 1); }
void CoTaskMemFree(void* p) { std::free(p); }
