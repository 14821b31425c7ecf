// CMyVideoConveFilter: crops, letterboxes, rescales and adjusts decoded YV12 pictures to the
// output profile's size. A transform on CTransformFilter with the custom IMyVideoConvFilter.
#pragma once

#include <atomic>
#include <mutex>

#include "filters/deinterlacer.h"
#include "filters/picturepipeline.h"
#include "media/transform.h"

inline constexpr CLSID CLSID_MyVideoConver = MakeGuid("4BB8A01A-CC73-4F1B-AB7B-18E7209C3E9D");

struct IMyVideoConvFilter : IUnknown {
    static constexpr IID iid = MakeGuid("A264C372-A83D-42E1-9D93-D6F10B3D95CD");
    // Zoom mode (0 "Keep Original", 1 "Full Screen", 2 "16:9", 3 "4:3"), the crop rectangle in
    // input pixels and the output rectangle. Fixed when the output pin connects. S_OK.
    virtual HRESULT SetCropZoom(int32_t mode, int32_t cropLeft, int32_t cropTop, int32_t cropRight,
                                int32_t cropBottom, int32_t outLeft, int32_t outTop,
                                int32_t outRight, int32_t outBottom) = 0;
    // Chroma gain in 1/64 steps, clamped to 0..128; from the next picture. S_OK.
    virtual HRESULT SetSaturation(int32_t v) = 0;
    // Chroma rotation in degrees, clamped to -180..180; from the next picture. S_OK.
    virtual HRESULT SetHue(int32_t v) = 0;
    // Luma gain in 1/128 steps, clamped to 0..256; from the next picture. S_OK.
    virtual HRESULT SetBrightness(int32_t v) = 0;
    // The display aspect of the whole input picture (4:3 or 16:9 for a DVD title) and the
    // sample (pixel) aspect of the output pictures, each as two numbers; 0 (or less) where not
    // known. "Keep Original" fits the crop's display shape into the output's; without a display
    // aspect the input type's picture aspect (VIDEOINFOHEADER2) is used, else the pixels count
    // as square. Fixed when the output pin connects, like SetCropZoom. S_OK.
    virtual HRESULT SetPictureAspect(int32_t displayX, int32_t displayY, int32_t outSampleX,
                                     int32_t outSampleY) = 0;
    // Deinterlacing (zv::DeinterlaceMode: 0 off, the default, pictures untouched; 1 on, every
    // picture through bwdif; 2 auto, as the stream's first pictures show it needs). Applies
    // from the next start of streaming. E_INVALIDARG for another value.
    virtual HRESULT SetDeinterlace(int32_t mode) = 0;
};
inline constexpr IID IID_IMyVideoConvFilter = IMyVideoConvFilter::iid;

// Creates the filter; E_OUTOFMEMORY when it cannot be allocated.
HRESULT CreateMyVideoConveFilter(IBaseFilter** ppFilter);

class CMyVideoConveFilter : public CTransformFilter, public IMyVideoConvFilter {
  public:
    explicit CMyVideoConveFilter(HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CTransformFilter, in the base's order.
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    // The deinterlacer's additions: a picture in may give none, one or several out.
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;

    // IMyVideoConvFilter
    HRESULT SetCropZoom(int32_t mode, int32_t cropLeft, int32_t cropTop, int32_t cropRight,
                        int32_t cropBottom, int32_t outLeft, int32_t outTop, int32_t outRight,
                        int32_t outBottom) override;
    HRESULT SetSaturation(int32_t v) override;
    HRESULT SetHue(int32_t v) override;
    HRESULT SetBrightness(int32_t v) override;
    HRESULT SetPictureAspect(int32_t displayX, int32_t displayY, int32_t outSampleX,
                             int32_t outSampleY) override;
    HRESULT SetDeinterlace(int32_t mode) override;

    // The geometry decided at the last output connection (for tests and diagnostics).
    zv::VideoGeometry Geometry();
    // What the deinterlacer does to the stream, and the counts it decided on (auto).
    zv::FieldTreatment Treatment();
    zv::FieldCounts FieldProbe();

  private:
    // Converts one picture into a new output sample and delivers it.
    HRESULT DeliverPicture(const zv::PlanarPicture& pic, const zv::PictureTimes& t);

    std::atomic<int32_t> m_brightness{zv::kNeutralBrightness};
    std::atomic<int32_t> m_hue{zv::kNeutralHue};
    std::atomic<int32_t> m_saturation{zv::kNeutralSaturation};
    std::mutex m_paramsLock;  // the settings below (never held while waiting for a lock)
    CMediaType m_mtIn, m_mtOut;
    BITMAPINFOHEADER m_inHeader{};
    RECT m_crop{}, m_out{};
    int32_t m_zoomMode = zv::kZoomFullScreen;
    zv::Ratio m_displayAspect;                  // of the whole input picture; 0:0 unknown
    zv::Ratio m_outSample = zv::kSquarePixels;  // of the output pictures
    int m_outRowWidth = 0;                      // under m_csReceive, as the pipeline
    zv::PicturePipeline m_pipeline;  // crop, border and scale steps, scaler and work picture
    std::atomic<int32_t> m_deinterlaceMode{int32_t(zv::DeinterlaceMode::Off)};
    zv::Deinterlacer m_deinterlacer;  // under m_csReceive
};
