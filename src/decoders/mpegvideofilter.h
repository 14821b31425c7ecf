// The MPEG video decoder filter: MPEG-1/2 video from the splitter's "Video" pin in, DVD
// subpictures from its "Subtitle" pin drawn into the pictures, YV12 pictures out.
//
// Pins, in order: 0 "Video" (input), 1 "Subpicture" (input), 2 "Output". The output offers
// YV12 (Y, V, U planes, tightly packed) with FORMAT_VideoInfo first and FORMAT_VideoInfo2
// second, positive height. Samples carry the splitter's time line: each picture from its own
// time stamp (reordered pictures included) to the next, three-field pictures lasting 1.5
// frames. After a flush the first picture is a key picture flagged as a discontinuity.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "decoders/mpegvideodecoder.h"
#include "decoders/subpicture.h"
#include "media/filter.h"

struct SwsContext;

inline constexpr CLSID CLSID_MpegDecoder = MakeGuid("39F498AF-1A09-4275-B193-673B0BA3D478");

// Gives the decoder the title's subpicture colours: the 16 entries of the title record's
// palette (MyDVDTitleInfo::palette, each 0x00YYCrCb). Without it the colours are guessed
// (shades of grey). May be called at any time; applies from the next subpicture unit.
struct IMySubpicturePalette : IUnknown {
    static constexpr IID iid = MakeGuid("7C0C84E6-22E5-4780-BD8C-5ECEA4636E45");
    // E_POINTER for a null palette.
    virtual HRESULT SetSubpicturePalette(const uint32_t* palette16) = 0;
};
inline constexpr IID IID_IMySubpicturePalette = IMySubpicturePalette::iid;

// Creates the filter; E_OUTOFMEMORY when it cannot be allocated.
HRESULT CreateMpegVideoDecoder(IBaseFilter** ppFilter);

namespace zv {

class CMpegVideoDecoderFilter;

class CMpegVideoInputPin : public CBaseInputPin {
  public:
    CMpegVideoInputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CheckStreaming() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  private:
    CMpegVideoDecoderFilter* m_pDecoder;
};

// Also takes IStreamReadProgress: how far the upstream has read the subpicture stream decides
// which pictures may go (see CMpegVideoDecoderFilter::ReleasePictures).
class CSubpictureInputPin : public CBaseInputPin, public IStreamReadProgress {
  public:
    CSubpictureInputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;
    HRESULT SetReporting(BOOL bReporting) override;
    HRESULT ReadUpTo(REFERENCE_TIME rtReached, DWORD dwFlags) override;

  private:
    CMpegVideoDecoderFilter* m_pDecoder;
};

class CDecodedVideoOutputPin : public CBaseOutputPin {
  public:
    CDecodedVideoOutputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr);
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

  private:
    CMpegVideoDecoderFilter* m_pDecoder;
};

class CMpegVideoDecoderFilter : public CBaseFilter, public IMySubpicturePalette {
    friend class CMpegVideoInputPin;
    friend class CSubpictureInputPin;
    friend class CDecodedVideoOutputPin;

  public:
    explicit CMpegVideoDecoderFilter(HRESULT* phr);
    ~CMpegVideoDecoderFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override;

    HRESULT Stop() override;
    HRESULT Pause() override;

    HRESULT SetSubpicturePalette(const uint32_t* palette16) override;

    // A DVD multiplexer puts a subpicture unit after the pictures it is shown on (up to the
    // video buffer's delay, about half a second), so a decoded picture waits until the
    // subpicture stream has been read past its time. Beyond this many held pictures the
    // video thread waits for that instead of decoding on: a bound on memory that a stream
    // within the buffer model never reaches, since by then its reading time is a second
    // ahead of the oldest picture.
    static constexpr size_t kMaxHeldPictures = 64;

    // The output picture for an input type: width, height and aspect.
    static bool PictureFormat(const CMediaType& in, int* w, int* h, int* ax, int* ay,
                              REFERENCE_TIME* period);

  private:
    HRESULT ReceiveVideo(IMediaSample* pSample);
    HRESULT QueuePicture(DecodedPicture&& pic);
    // Delivers the held pictures whose subpictures are known (all of them with `all`).
    HRESULT ReleasePictures(bool all);
    HRESULT DeliverPicture(DecodedPicture& pic);
    // Under m_subLock: every subpicture that shows at time t is known (or none can come).
    bool SubpicturesKnownLocked(REFERENCE_TIME t) const;
    bool SubpicturesKnown(REFERENCE_TIME t);
    // Waits until the subpictures of time t are known, the reader can go no further without
    // the held pictures, or a flush or stop comes; false for a flush or stop.
    bool WaitForSubpictures(REFERENCE_TIME t);
    // Ends (true) or allows again (false) the video thread's waits for subpictures.
    void CancelWaits(bool cancel);
    void ResetVideo();

    CCritSec m_csFilter;
    CCritSec m_csReceive;  // the video streaming path: decoder and held pictures
    std::unique_ptr<CMpegVideoInputPin> m_pInput;
    std::unique_ptr<CSubpictureInputPin> m_pSubInput;
    std::unique_ptr<CDecodedVideoOutputPin> m_pOutput;

    MpegVideoDecoder m_decoder;
    std::deque<DecodedPicture> m_held;
    SwsContext* m_pResize = nullptr;  // pictures of another size or layout than the output's

    std::mutex m_subLock;               // the subpicture path and what is known of its reading
    std::condition_variable m_subRead;  // a change of the fields below
    SubpictureDecoder m_subDecoder;
    SubpictureTimeline m_timeline;
    bool m_subEnded = false;
    bool m_subReporting = false;  // the upstream tells how far it has read
    REFERENCE_TIME m_rtSubRead = INVALID_TIME;
    DWORD m_subReadFlags = 0;  // IStreamReadProgress flags of the last report
    bool m_cancelWaits = false;
};

}  // namespace zv
