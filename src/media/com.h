// The COM-like object core of the media graph: HRESULT codes with their Windows values, GUIDs,
// IUnknown with reference counting, and a smart pointer that holds references.
//
// Objects are created with new and destroyed by their last Release(); this header and
// com.cpp are the only places where that naked new/delete pairing is allowed.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// ---- Basic Windows-style types used by the media interfaces ---------------------------------

using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using LONG = int32_t;
using LONGLONG = int64_t;
using BOOL = int32_t;
using REFERENCE_TIME = int64_t;  // 100-ns units
using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;

inline constexpr BOOL TRUE_ = 1;  // TRUE/FALSE as values, without macros
inline constexpr BOOL FALSE_ = 0;

// ---- HRESULT values, identical to Windows ---------------------------------------------------

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);

inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT VFW_E_NEED_OWNER = static_cast<HRESULT>(0x80040202u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = static_cast<HRESULT>(0x80040205u);
inline constexpr HRESULT VFW_E_NO_TYPES = static_cast<HRESULT>(0x80040206u);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020Au);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020Bu);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = static_cast<HRESULT>(0x8004020Cu);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Du);
inline constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020Eu);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020Fu);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210u);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
inline constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212u);
inline constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213u);
inline constexpr HRESULT VFW_E_NO_SINK = static_cast<HRESULT>(0x80040214u);
inline constexpr HRESULT VFW_E_NO_INTERFACE = static_cast<HRESULT>(0x80040215u);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = static_cast<HRESULT>(0x80040219u);
inline constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = static_cast<HRESULT>(0x80040228u);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022Bu);
inline constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249u);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251u);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = static_cast<HRESULT>(0x80040252u);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = static_cast<HRESULT>(0x80040276u);

inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_S_CANT_CUE = 0x00040268;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---- GUIDs ----------------------------------------------------------------------------------

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
    friend constexpr bool operator<(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
        if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
        if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
        return false;
    }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using REFGUID = const GUID&;

namespace zv::detail {
constexpr uint32_t hexval(char c) {
    return (c >= '0' && c <= '9')   ? uint32_t(c - '0')
           : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                    : throw "bad hex digit in GUID";
}
constexpr uint32_t hexn(const char* s, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 4 | hexval(s[i]);
    return v;
}
}  // namespace zv::detail

// Builds a GUID at compile time from its registry form, with or without braces:
// MakeGuid("39F498AF-1A09-4275-B193-673B0BA3D478").
constexpr GUID MakeGuid(const char* s) {
    using zv::detail::hexn;
    if (s[0] == '{') ++s;
    GUID g;
    g.Data1 = hexn(s, 8);
    g.Data2 = uint16_t(hexn(s + 9, 4));
    g.Data3 = uint16_t(hexn(s + 14, 4));
    g.Data4[0] = uint8_t(hexn(s + 19, 2));
    g.Data4[1] = uint8_t(hexn(s + 21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = uint8_t(hexn(s + 24 + 2 * i, 2));
    return g;
}

inline constexpr GUID GUID_NULL{};

// "{39F498AF-1A09-4275-B193-673B0BA3D478}"
std::string GuidToString(const GUID& g);

// ---- IUnknown ---------------------------------------------------------------------------------

// Every interface declares its identifier as `static constexpr IID iid`; IidOf<T>() reads it.
struct IUnknown {
    static constexpr IID iid = MakeGuid("00000000-0000-0000-C000-000000000046");
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

template <class T>
constexpr const IID& IidOf() {
    return T::iid;
}

inline constexpr IID IID_IUnknown = IUnknown::iid;

// ---- Smart pointer holding one reference ------------------------------------------------------

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.get())) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& o) {
        if (this != &o) ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) {
        ComPtr(p).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    // Adopts a reference the caller already owns (no AddRef).
    void attach(T* p) {
        reset();
        p_ = p;
    }
    // Gives up the reference without releasing it.
    [[nodiscard]] T* detach() { return std::exchange(p_, nullptr); }

    // For out-parameters: releases what is held and returns the slot to fill.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // QueryInterface for another interface; an empty pointer when it is not offered.
    template <class U>
    ComPtr<U> as() const {
        ComPtr<U> r;
        if (p_) p_->QueryInterface(IidOf<U>(), r.put_void());
        return r;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, const T* b) { return a.p_ == b; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// Queries `from` for interface T; an empty pointer when it is not offered.
template <class T, class U>
ComPtr<T> QueryAs(U* from) {
    ComPtr<T> r;
    if (from) from->QueryInterface(IidOf<T>(), r.put_void());
    return r;
}

// ---- CUnknown: reference-counted object base with delegation ----------------------------------

// The non-delegating half of an object. An object aggregated into an outer one (a pin into its
// filter, a position pass-through into its owner) forwards its IUnknown to the outer object,
// so the pin lives exactly as long as the filter that owns it.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // `name` is for diagnostics only. `outer` is the controlling object, or null for a
    // stand-alone object (which then controls itself).
    CUnknown(const char* name, IUnknown* outer);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    // Answers IUnknown with the object's identity; derived classes answer their interfaces and
    // end with `return CUnknown::NonDelegatingQueryInterface(riid, ppv);`.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // The object the IUnknown methods of this object go to: the outer object, or this
    // object's own identity. Never null.
    IUnknown* GetOwner() const { return owner_; }
    const char* Name() const { return name_; }

    // Number of live CUnknown objects in the process; tests use it to find leaks.
    static long ObjectCount();

protected:
    std::atomic<ULONG> ref_{0};

private:
    // The IUnknown face of a stand-alone object: forwards to the non-delegating methods.
    struct Identity final : IUnknown {
        explicit Identity(CUnknown* o) : self(o) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        CUnknown* self;
    };

    const char* name_;
    Identity identity_{this};
    IUnknown* owner_;
};

// Hands out interface `p` with a reference (the usual tail of NonDelegatingQueryInterface).
HRESULT GetInterface(IUnknown* p, void** ppv);
inline HRESULT GetInterface(INonDelegatingUnknown* p, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = p;
    p->NonDelegatingAddRef();
    return S_OK;
}

// Implements the three IUnknown methods of a class derived from CUnknown and some interfaces by
// forwarding them to the owner. Put it in the public section of the class.
#define DECLARE_IUNKNOWN                                                                   \
    HRESULT QueryInterface(REFIID riid, void** ppv) override {                             \
        return GetOwner()->QueryInterface(riid, ppv);                                      \
    }                                                                                      \
    ULONG AddRef() override { return GetOwner()->AddRef(); }                               \
    ULONG Release() override { return GetOwner()->Release(); }

// Creates a reference-counted object and returns it holding one reference, or an empty pointer
// when it cannot be allocated. T must derive from CUnknown and from interface I.
template <class I, class T, class... Args>
ComPtr<I> MakeComObject(Args&&... args) {
    T* obj = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!obj) return {};
    obj->NonDelegatingAddRef();
    ComPtr<I> r;
    r.attach(static_cast<I*>(obj));
    return r;
}

// ---- Task memory (names and media types handed to the caller) ----------------------------------

void* CoTaskMemAlloc(size_t n);
void CoTaskMemFree(void* p);
