/*
 * Tests pin connection, media-type negotiation, allocator choice, filter state changes and pin
 * lifetime with a configurable one-pin filter. OnePinFilter holds a Config of offered and accepted
 * types and allocator behaviour, builds an output or an input pin that reads that Config through a
 * pointer back to the filter, and records what it observed: the allocator requirements passed to
 * the output, activation counts and its destruction. Pair builds one output filter and one input
 * filter, and its destructor stops both and disconnects both pins, since connected pins hold each
 * other. Most tests connect the output to the input and then check the types, allocators and
 * states on both sides.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/filter.h"
#include "media/guids.h"

namespace {

// Builds a type with no format block, so it is set only by major type and subtype.
CMediaType Type(const GUID& major, const GUID& sub) {
    CMediaType mt(major);
    mt.subtype = sub;
    mt.formattype = FORMAT_None;
    return mt;
}
const CMediaType kVidYV12 = Type(MEDIATYPE_Video, MEDIASUBTYPE_YV12);
const CMediaType kVidRGB = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
const CMediaType kAudPCM = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);

// Linear search using CMediaType equality.
bool Contains(const std::vector<CMediaType>& v, const CMediaType* mt) {
    for (const auto& t : v)
        if (t == *mt) return true;
    return false;
}

// A filter with one pin of either direction, offering and accepting chosen types.
class OnePinFilter : public CBaseFilter {
  public:
    struct Config {
        std::vector<CMediaType> offers;
        std::vector<CMediaType> accepts;
        ALLOCATOR_PROPERTIES requirements{};  // input: GetAllocatorRequirements (align 0: none)
        bool hasOwnAllocator = true;          // input: GetAllocator succeeds
        // Both pins copy this into m_bTryMyTypesFirst at construction, so a later change to cfg_
        // has no effect.
        bool tryMyTypesFirst = false;
    };

    class OutPin : public CBaseOutputPin {
      public:
        OutPin(OnePinFilter* f, HRESULT* phr)
            : CBaseOutputPin("out", f, &f->lock_, phr, L"Out"), f_(f) {
            m_bTryMyTypesFirst = f->cfg_.tryMyTypesFirst;
        }
        HRESULT CheckMediaType(const CMediaType* mt) override {
            // Any type not listed in accepts is refused with S_FALSE.
            return Contains(f_->cfg_.accepts, mt) ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int i, CMediaType* mt) override {
            if (i < 0) return E_INVALIDARG;
            // Indexes past the offers end the enumeration; an empty list ends it at index 0.
            if (size_t(i) >= f_->cfg_.offers.size()) return VFW_S_NO_MORE_ITEMS;
            *mt = f_->cfg_.offers[size_t(i)];
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            // Records what the base pin passed in, then asks for 2 buffers of 256 bytes while
            // keeping the passed alignment and prefix. The allocator's SetProperties result
            // becomes the result.
            f_->seenRequirements = *p;
            ALLOCATOR_PROPERTIES req = *p, actual;
            req.cBuffers = 2;
            req.cbBuffer = 256;
            return a->SetProperties(&req, &actual);
        }
        OnePinFilter* f_;
    };

    class InPin : public CBaseInputPin {
      public:
        InPin(OnePinFilter* f, HRESULT* phr)
            : CBaseInputPin("in", f, &f->lock_, phr, L"In"), f_(f) {
            m_bTryMyTypesFirst = f->cfg_.tryMyTypesFirst;
        }
        HRESULT CheckMediaType(const CMediaType* mt) override {
            return Contains(f_->cfg_.accepts, mt) ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int i, CMediaType* mt) override {
            if (i < 0) return E_INVALIDARG;
            if (size_t(i) >= f_->cfg_.offers.size()) return VFW_S_NO_MORE_ITEMS;
            *mt = f_->cfg_.offers[size_t(i)];
            return S_OK;
        }
        HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* p) override {
            // An alignment of 0 stands for no requirements, reported as E_NOTIMPL.
            if (f_->cfg_.requirements.cbAlign == 0) return E_NOTIMPL;
            *p = f_->cfg_.requirements;
            return S_OK;
        }
        HRESULT GetAllocator(IMemAllocator** pp) override {
            // With no allocator of its own, the connection uses the output's allocator, as
            // AllocatorChoice checks.
            if (!f_->cfg_.hasOwnAllocator) return VFW_E_NO_ALLOCATOR;
            return CBaseInputPin::GetAllocator(pp);
        }
        HRESULT Active() override {
            // Counts the call, then lets the base class do the activation.
            ++f_->actives;
            return CBaseInputPin::Active();
        }
        HRESULT Inactive() override {
            ++f_->inactives;
            return CBaseInputPin::Inactive();
        }
        OnePinFilter* f_;
    };

    OnePinFilter(PIN_DIRECTION dir, Config cfg, bool* destroyed = nullptr)
        : CBaseFilter("one pin", nullptr, &lock_, GUID_NULL),
          cfg_(std::move(cfg)),
          destroyed_(destroyed) {
        // The pin is built in the body, after cfg_ is set, because the pin constructors read it.
        HRESULT hr = S_OK;
        if (dir == PINDIR_OUTPUT)
            pin_ = std::make_unique<OutPin>(this, &hr);
        else
            pin_ = std::make_unique<InPin>(this, &hr);
    }
    ~OnePinFilter() override {
        if (destroyed_) *destroyed_ = true;
    }
    // Exactly one pin, at index 0.
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
    // Pin and Base return the same pin, as IPin and as the base class.
    IPin* Pin() { return pin_.get(); }
    CBasePin* Base() { return pin_.get(); }

    CCritSec lock_;
    Config cfg_;
    std::unique_ptr<CBasePin> pin_;
    ALLOCATOR_PROPERTIES seenRequirements{};
    int actives = 0, inactives = 0;
    bool* destroyed_;
};

struct Pair {
    ComPtr<IBaseFilter> outF, inF;
    OnePinFilter* out;
    OnePinFilter* in;
    Pair(OnePinFilter::Config oc, OnePinFilter::Config ic) {
        outF = MakeComObject<IBaseFilter, OnePinFilter>(PINDIR_OUTPUT, std::move(oc));
        inF = MakeComObject<IBaseFilter, OnePinFilter>(PINDIR_INPUT, std::move(ic));
        // Raw pointers into the held filters, valid only while outF and inF live.
        out = static_cast<OnePinFilter*>(outF.get());
        in = static_cast<OnePinFilter*>(inF.get());
    }
    ~Pair() {
        // Connected pins hold their peers: break the cycle before the filters go.
        outF->Stop();
        inF->Stop();
        out->Pin()->Disconnect();
        in->Pin()->Disconnect();
    }
};

TEST(ConnectionTest, MediaTypeNegotiation) {
    struct Case {
        const char* what;
        std::vector<CMediaType> outOffers, outAccepts, inOffers, inAccepts;
        bool outFirst;
        const CMediaType* given;
        HRESULT hr;
        const CMediaType* chosen;
    };
    const CMediaType audioOnly(MEDIATYPE_Audio);  // partial: major type only
    // Traces: the input offers nothing, so the output's RGB is refused and YV12 taken; the input's
    // offers go first unless the output asks for its own; a full given type is the only candidate;
    // an audio-only partial type leaves PCM; when no offer is accepted, the result is
    // VFW_E_NO_ACCEPTABLE_TYPES.
    const Case cases[] = {
        {"first type the input accepts",
         {kVidRGB, kVidYV12},
         {kVidRGB, kVidYV12},
         {},
         {kVidYV12},
         false,
         nullptr,
         S_OK,
         &kVidYV12},
        {"receiving pin's types first",
         {kVidRGB},
         {kVidRGB, kVidYV12},
         {kVidYV12},
         {kVidRGB, kVidYV12},
         false,
         nullptr,
         S_OK,
         &kVidYV12},
        {"own types first when asked",
         {kVidRGB},
         {kVidRGB, kVidYV12},
         {kVidYV12},
         {kVidRGB, kVidYV12},
         true,
         nullptr,
         S_OK,
         &kVidRGB},
        {"full type is the only one tried",
         {kVidRGB, kVidYV12},
         {kVidRGB, kVidYV12},
         {},
         {kVidYV12},
         false,
         &kVidRGB,
         VFW_E_TYPE_NOT_ACCEPTED,
         nullptr},
        {"partial type filters the candidates",
         {kVidYV12, kAudPCM},
         {kVidYV12, kAudPCM},
         {},
         {kVidYV12, kAudPCM},
         false,
         &audioOnly,
         S_OK,
         &kAudPCM},
        {"no common type",
         {kVidRGB},
         {kVidRGB},
         {},
         {kAudPCM},
         false,
         nullptr,
         VFW_E_NO_ACCEPTABLE_TYPES,
         nullptr},
        {"output refuses what the input offers",
         {},
         {kVidRGB},
         {kAudPCM},
         {kAudPCM},
         false,
         nullptr,
         VFW_E_NO_ACCEPTABLE_TYPES,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Config fields in order: offers, accepts, requirements, hasOwnAllocator, tryMyTypesFirst.
        Pair p({c.outOffers, c.outAccepts, {}, true, c.outFirst},
               {c.inOffers, c.inAccepts, {}, true, false});
        EXPECT_EQ(p.out->Pin()->Connect(p.in->Pin(), c.given), c.hr);
        CMediaType outMt, inMt;
        // After a failed connect, neither pin holds a type.
        HRESULT connected = c.hr == S_OK ? S_OK : VFW_E_NOT_CONNECTED;
        EXPECT_EQ(p.out->Pin()->ConnectionMediaType(&outMt), connected);
        EXPECT_EQ(p.in->Pin()->ConnectionMediaType(&inMt), connected);
        if (c.chosen) {
            EXPECT_TRUE(outMt == *c.chosen);
            EXPECT_TRUE(inMt == *c.chosen);
            ComPtr<IPin> peer;
            // The input's peer is the output pin itself.
            EXPECT_EQ(p.in->Pin()->ConnectedTo(peer.put()), S_OK);
            EXPECT_EQ(peer.get(), p.out->Pin());
        }
    }
}

TEST(ConnectionTest, RefusedConnections) {
    Pair p({{kVidRGB}, {kVidRGB}}, {{}, {kVidRGB}});
    // Same direction.
    Pair q({{kVidRGB}, {kVidRGB}}, {{}, {kVidRGB}});
    // Two outputs are refused with or without a given type.
    EXPECT_EQ(p.out->Pin()->Connect(q.out->Pin(), nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(p.out->Pin()->Connect(q.out->Pin(), &kVidRGB), VFW_E_INVALID_DIRECTION);

    ASSERT_EQ(p.out->Pin()->Connect(p.in->Pin(), nullptr), S_OK);
    // A pin already connected is refused, both as the source and as the target.
    EXPECT_EQ(p.out->Pin()->Connect(q.in->Pin(), nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(q.out->Pin()->Connect(p.in->Pin(), nullptr), VFW_E_ALREADY_CONNECTED);
    // The failed attempt leaves q's output unconnected.
    EXPECT_FALSE(q.out->Base()->IsConnected());

    // Not while running.
    ASSERT_EQ(p.inF->Pause(), S_OK);
    // Disconnect is refused while the filter is paused.
    EXPECT_EQ(p.in->Pin()->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(q.inF->Pause(), S_OK);
    // Connect is refused when the receiving filter is paused.
    EXPECT_EQ(q.out->Pin()->Connect(q.in->Pin(), nullptr), VFW_E_NOT_STOPPED);
    q.inF->Stop();

    p.inF->Stop();
    EXPECT_EQ(p.in->Pin()->Disconnect(), S_OK);
    // A second Disconnect finds nothing to break and answers S_FALSE.
    EXPECT_EQ(p.in->Pin()->Disconnect(), S_FALSE);
    // Disconnecting the input does not undo the output's side, which needs its own call.
    EXPECT_EQ(p.out->Pin()->Disconnect(), S_OK);
    ComPtr<IPin> none;
    EXPECT_EQ(p.out->Pin()->ConnectedTo(none.put()), VFW_E_NOT_CONNECTED);
}

TEST(ConnectionTest, AllocatorChoice) {
    struct Case {
        const char* what;
        bool inputHasAllocator;
        LONG requiredAlign;
    };
    for (Case c : {Case{"input's allocator", true, 16}, Case{"own allocator", false, 0}}) {
        SCOPED_TRACE(c.what);
        OnePinFilter::Config ic{{}, {kVidRGB}, {}, c.inputHasAllocator};
        // Only the alignment is set; a nonzero alignment turns on GetAllocatorRequirements.
        if (c.requiredAlign) ic.requirements = {0, 0, c.requiredAlign, 0};
        Pair p({{kVidRGB}, {kVidRGB}}, ic);
        ASSERT_EQ(p.out->Pin()->Connect(p.in->Pin(), nullptr), S_OK);
        auto* outPin = static_cast<CBaseOutputPin*>(p.out->Base());
        auto* inPin = static_cast<CBaseInputPin*>(p.in->Base());
        // Both sides use the one allocator, sized by the output.
        ASSERT_NE(outPin->Allocator(), nullptr);
        EXPECT_EQ(outPin->Allocator(), inPin->Allocator());
        // The output sees the input's alignment when one is given (16 gives 16), otherwise 1.
        EXPECT_EQ(p.out->seenRequirements.cbAlign, c.requiredAlign ? c.requiredAlign : 1);
        ALLOCATOR_PROPERTIES props;
        outPin->Allocator()->GetProperties(&props);
        // The 2 buffers set in DecideBufferSize took effect.
        EXPECT_EQ(props.cBuffers, 2);
    }
}

TEST(FilterStateTest, ActivationCommitsAndStopDecommits) {
    Pair p({{kVidRGB}, {kVidRGB}}, {{}, {kVidRGB}});
    // Unconnected pins are not activated.
    ASSERT_EQ(p.inF->Pause(), S_OK);
    EXPECT_EQ(p.in->actives, 0);
    p.inF->Stop();
    EXPECT_EQ(p.in->inactives, 0);

    ASSERT_EQ(p.out->Pin()->Connect(p.in->Pin(), nullptr), S_OK);
    auto* outPin = static_cast<CBaseOutputPin*>(p.out->Base());
    IMediaSample* s = nullptr;
    // Until the output filter is paused, its allocator is not committed.
    EXPECT_EQ(outPin->GetDeliveryBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    ASSERT_EQ(p.inF->Run(1234), S_OK);  // stopped -> paused -> running
    // The output is paused too, so its allocator commits and GetDeliveryBuffer succeeds.
    ASSERT_EQ(p.outF->Pause(), S_OK);
    FILTER_STATE st;
    p.inF->GetState(0, &st);
    EXPECT_EQ(st, State_Running);
    // One activation, even though the filter went through both paused and running.
    EXPECT_EQ(p.in->actives, 1);
    ComPtr<IMediaSample> got;
    ASSERT_EQ(outPin->GetDeliveryBuffer(got.put(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(outPin->Deliver(got.get()), S_OK);  // the base input pin accepts it
    // The sample is released before the stop that decommits the allocator.
    got = nullptr;

    p.outF->Stop();
    p.inF->Stop();
    EXPECT_EQ(p.in->inactives, 1);
    // Stopping decommits the allocator, so no buffer is handed out.
    EXPECT_EQ(outPin->GetDeliveryBuffer(got.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // The input refuses samples when stopped and while flushing.
    ComPtr<IMemInputPin> mem = QueryAs<IMemInputPin>(p.in->Pin());
    ASSERT_TRUE(mem);
    p.inF->Pause();
    p.outF->Pause();
    ASSERT_EQ(outPin->GetDeliveryBuffer(got.put(), nullptr, nullptr, 0), S_OK);
    p.in->Pin()->BeginFlush();
    // During a flush the input refuses samples with S_FALSE.
    EXPECT_EQ(mem->Receive(got.get()), S_FALSE);
    p.in->Pin()->EndFlush();
    EXPECT_EQ(mem->Receive(got.get()), S_OK);
    p.inF->Stop();
    // When stopped, the input refuses samples with VFW_E_WRONG_STATE.
    EXPECT_EQ(mem->Receive(got.get()), VFW_E_WRONG_STATE);
}

TEST(FilterStateTest, TypeChangeTheInputRefusesEndsTheStream) {
    Pair p({{kVidRGB}, {kVidRGB}}, {{}, {kVidRGB}});
    ASSERT_EQ(p.out->Pin()->Connect(p.in->Pin(), nullptr), S_OK);
    p.inF->Pause();
    p.outF->Pause();
    auto* outPin = static_cast<CBaseOutputPin*>(p.out->Base());
    ComPtr<IMediaSample> s;
    ASSERT_EQ(outPin->GetDeliveryBuffer(s.put(), nullptr, nullptr, 0), S_OK);
    // Attaches a PCM type, which the input does not accept.
    s->SetMediaType(&kAudPCM);
    EXPECT_EQ(outPin->Deliver(s.get()), VFW_E_INVALIDMEDIATYPE);
    s->SetMediaType(nullptr);
    // The pin stays in error until a flush or a stop.
    EXPECT_EQ(outPin->Deliver(s.get()), VFW_E_RUNTIME_ERROR);
    // The flush clears the error state, so delivery succeeds again.
    p.in->Pin()->BeginFlush();
    p.in->Pin()->EndFlush();
    EXPECT_EQ(outPin->Deliver(s.get()), S_OK);
}

TEST(FilterTest, PinsLiveAsLongAsTheirFilter) {
    bool destroyed = false;
    long before = CUnknown::ObjectCount();
    ComPtr<IPin> pin;
    {
        ComPtr<IBaseFilter> f = MakeComObject<IBaseFilter, OnePinFilter>(
            PINDIR_INPUT, OnePinFilter::Config{{}, {kVidRGB}}, &destroyed);
        std::vector<ComPtr<IPin>> pins;
        ASSERT_EQ(f->EnumPins(&pins), S_OK);
        ASSERT_EQ(pins.size(), 1u);
        pin = pins[0];
        ComPtr<IPin> found;
        EXPECT_EQ(f->FindPin(L"In", found.put()), S_OK);
        // FindPin by name gives the same pin that EnumPins returned.
        EXPECT_EQ(found, pin);
        // An unknown name gives VFW_E_NOT_FOUND.
        EXPECT_EQ(f->FindPin(L"Nope", found.put()), VFW_E_NOT_FOUND);
        PIN_INFO info;
        pin->QueryPinInfo(&info);
        EXPECT_EQ(info.pFilter, f);
        EXPECT_EQ(info.achName, L"In");
        // The pin's identity is its own; its interfaces answer through it.
        EXPECT_TRUE(pin.as<IMemInputPin>());
        EXPECT_FALSE(pin.as<IBaseFilter>());
    }
    EXPECT_FALSE(destroyed);  // held through its pin
    pin = nullptr;
    EXPECT_TRUE(destroyed);
    // Once the pin is released, no objects remain, so the count is back to its starting value.
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

}  // namespace
