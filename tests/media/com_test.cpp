/*
 * Tests the COM support layer: parsing a GUID from text and printing it back, reference counting
 * and one identity across the interfaces of a CUnknown-based object, and where a media type finds
 * the bitmap header inside two video format blocks. Thing sets a caller's flag in its destructor,
 * so the test can see when the last reference goes.
 */
#include <gtest/gtest.h>

#include "media/com.h"
#include "media/interfaces.h"
#include "media/mediatype.h"

namespace {

struct IThing : IUnknown {
    static constexpr IID iid = MakeGuid("11111111-2222-3333-4444-555555555555");
    virtual int Value() = 0;
};

class Thing : public CUnknown, public IThing {
  public:
    explicit Thing(bool* destroyed) : CUnknown("Thing", nullptr), destroyed_(destroyed) {}
    // The flag lets the test see destruction without touching the freed object.
    ~Thing() override { *destroyed_ = true; }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // Answers IThing itself and passes every other IID to CUnknown, which supplies IUnknown.
        if (riid == IThing::iid) return GetInterface(static_cast<IThing*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int Value() override { return 42; }

  private:
    bool* destroyed_;
};

TEST(Com, GuidParsesRegistryForm) {
    constexpr GUID g = MakeGuid("{39F498AF-1A09-4275-B193-673B0BA3D478}");
    // Braces are accepted and each field is read as hex.
    EXPECT_EQ(g.Data1, 0x39F498AFu);
    EXPECT_EQ(g.Data2, 0x1A09);
    EXPECT_EQ(g.Data3, 0x4275);
    EXPECT_EQ(g.Data4[0], 0xB1);
    EXPECT_EQ(g.Data4[7], 0x78);
    // Printing gives uppercase hex in braces, the same text that was parsed.
    EXPECT_EQ(GuidToString(g), "{39F498AF-1A09-4275-B193-673B0BA3D478}");
    EXPECT_EQ(MEDIASUBTYPE_YV12, MakeGuid("32315659-0000-0010-8000-00AA00389B71"));
}

TEST(Com, ReferenceCountingAndIdentity) {
    bool destroyed = false;
    // The live-object count is compared with its value before, not with zero, so other live
    // objects do not matter.
    long before = CUnknown::ObjectCount();
    {
        ComPtr<IThing> t = MakeComObject<IThing, Thing>(&destroyed);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Value(), 42);
        ComPtr<IUnknown> u1 = t.as<IUnknown>();
        // Going through IThing and back to IUnknown must give the same pointer.
        ComPtr<IUnknown> u2 = u1.as<IThing>().as<IUnknown>();
        EXPECT_EQ(u1.get(), u2.get());  // one identity
        // An interface the object lacks yields an empty pointer.
        EXPECT_FALSE(u1.as<IPin>());
        EXPECT_EQ(CUnknown::ObjectCount(), before + 1);
    }
    // Once every ComPtr leaves scope, the object is destroyed and the count drops back.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

TEST(MediaType, VideoHeaderOffsets) {
    CMediaType mt(MEDIATYPE_Video);
    mt.formattype = FORMAT_VideoInfo2;
    auto* vih2 =
        reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    vih2->bmiHeader.biWidth = 720;
    ASSERT_NE(mt.VideoHeader(), nullptr);
    EXPECT_EQ(mt.VideoHeader()->biWidth, 720);
    // VideoHeader chooses its offset by formattype: 72 bytes into a VIDEOINFOHEADER2 block and 48
    // into a VIDEOINFOHEADER block.
    EXPECT_EQ(reinterpret_cast<BYTE*>(mt.VideoHeader()) - mt.Format(), 72);
    // Only formattype changes; the same buffer now gives a different offset.
    mt.formattype = FORMAT_VideoInfo;
    EXPECT_EQ(reinterpret_cast<BYTE*>(mt.VideoHeader()) - mt.Format(), 48);
}

}  // namespace
