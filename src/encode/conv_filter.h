// CConvFilter: the conversion sink, last filter of a conversion graph.
//
// "Audio In" takes the converted PCM, "Video In" the converted pictures; both hand them to the
// job's MediaEncoder under the filter lock. Only samples that touch the item's range are kept;
// the pictures are put on a constant output frame clock, dropping pictures that end before the
// next due time and repeating those that span several periods.
//
// Picture and sound share one origin, the item's time zero in the file. The frame clock starts
// on a picture: the one showing at the range start, so a range starting between two pictures
// begins at the start of the earlier one (or, when the first picture starts after the range
// start, on that picture's frame grid nearest the range start). The sound is placed against
// the same origin, and both end one range length after it. Since the first picture fixes the
// origin, sound that comes before it is held (up to kHeldAudioSeconds) and placed then. Sound
// without times at the start of an item (decoded before the stream's first time stamp) is held
// too, and runs on into the first sound that has times.
//
// With an encoder that keeps the disc's sound as it is, "Audio In" takes the splitter's AC-3, DTS
// or MPEG audio as it comes: the sink cuts it into whole frames (AudioFramer) and keeps every
// frame that touches the range, the one that overlaps the origin included, each written at its
// own time; copied LPCM arrives as the decoder's PCM of the track's own format.
//
// Every fifth picture is also copied to "Video Pre", whose output queue feeds a preview window
// on its own thread. When every connected input has ended, the filter raises EC_COMPLETE.
#pragma once

#include <condition_variable>
#include <mutex>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "encode/audioframer.h"
#include "media/filter.h"
#include "media/outputq.h"
#include "media/posthru.h"

class MediaEncoder;
class CConvFilter;

inline constexpr CLSID CLSID_ConvFilter = MakeGuid("A4DA1077-2239-4C9E-AA16-C88DD9F35131");

// An input pin of the sink: accepts any type (the data are read by the profile's parameters)
// and remembers when its stream has ended.
class CConvInputPin : public CBaseInputPin {
  public:
    CConvInputPin(const char* pObjectName, CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                  LPCWSTR pName);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT Active() override;

    bool AtEndOfStream() const { return m_bEndOfStream; }

  protected:
    CConvFilter* m_pConvFilter;
    std::atomic<bool> m_bEndOfStream{false};
};

// One sound input, writing one sound stream of the file (`track`, 0 for "Audio In"). Its sound
// waits for the shared origin on its own, so each stream is placed against the same picture.
class CAudioInPin : public CConvInputPin {
    friend class CConvFilter;
    friend class CConvInputPin;

  public:
    CAudioInPin(CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr, int track = 0,
                LPCWSTR pName = L"Audio In");
    // A sample that brings a media type (another track, or the decoder's real format) changes
    // the pin's type from then on.
    HRESULT Receive(IMediaSample* pSample) override;
    // The file's sound stream this pin writes.
    int Track() const { return m_nTrack; }

  private:
    // Under the filter's m_Lock.
    void ClearHeld();

    const int m_nTrack;
    // Whether sound with times has come within the range (or none is waited for any more).
    bool m_bAudioTimed = false;
    struct HeldAudio {
        std::vector<BYTE> data;
        bool timed;
        REFERENCE_TIME start, stop;
    };
    std::vector<HeldAudio> m_heldAudio;
    size_t m_nHeldBytes = 0;
    // Copied sound: the framer, the frames waiting for the origin (their bytes kept here), and
    // whether this item's copied PCM format has been given to the encoder (or refused).
    zv::AudioFramer m_framer;
    struct HeldFrame {
        std::vector<BYTE> data;
        zv::CodedFrame frame;
    };
    std::vector<HeldFrame> m_heldFrames;
    bool m_bPcmDescribed = false;
    bool m_bPcmRefused = false;
};

// One subtitle input, writing one subtitle stream of the file (`track`, 0 for the first): DVD
// subpicture payloads as the splitter gives them, put together into whole units (the first
// piece of a unit carries its time stamp), each written as it is at its time after the shared
// origin, shown until the stop time of its own commands.
class CSubtitleInPin : public CConvInputPin {
    friend class CConvFilter;
    friend class CConvInputPin;

  public:
    CSubtitleInPin(CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr, int track, LPCWSTR pName);
    HRESULT Receive(IMediaSample* pSample) override;
    int Track() const { return m_nTrack; }

  private:
    const int m_nTrack;
    // Under the filter's m_Lock: the unit being put together, and whole units waiting for the
    // origin.
    std::vector<BYTE> m_unit;
    REFERENCE_TIME m_rtUnit = INVALID_TIME;
    struct HeldUnit {
        std::vector<BYTE> data;
        REFERENCE_TIME start;
    };
    std::vector<HeldUnit> m_held;
};

// How long a DVD subpicture unit's own commands show it (*stop, 100-ns units after its time
// stamp; -1 for a unit that gives no stop time); false for bytes that are no whole unit.
bool SubpictureUnitTimes(const BYTE* unit, size_t size, REFERENCE_TIME* stop);

class CVideoInPin : public CConvInputPin {
  public:
    CVideoInPin(CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT Receive(IMediaSample* pSample) override;
};

// The preview output: offers the type of "Video In" and delivers through a COutputQueue.
class CVideoPrePin : public CBaseOutputPin {
  public:
    CVideoPrePin(CConvFilter* pFilter, CCritSec* pLock, HRESULT* phr);
    ~CVideoPrePin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT DeliverEndOfStream() override;

    // The type offered from now on (the "Video In" connection type).
    void SetOfferedType(const CMediaType& mt);
    // Copies one Y, V, U picture of w x h into a preview sample and queues it; nothing happens
    // when no buffer is free or the sizes do not fit.
    void DeliverPicture(const BYTE* pic, LONG length, LONG w, LONG h);

  private:
    CConvFilter* m_pConvFilter;
    CMediaType m_mtOffered;
    LONG m_lRowWidth = 0;  // row width of the downstream's buffers, in pixels
    // The queue is made and deleted on the application thread while the video thread may be
    // copying a picture into it (the graph stops the sink before its upstream filters).
    std::mutex m_QueueLock;
    std::unique_ptr<COutputQueue> m_pOutputQueue;
};

class CConvFilter : public CBaseFilter {
    friend class CConvInputPin;
    friend class CAudioInPin;
    friend class CSubtitleInPin;
    friend class CVideoInPin;
    friend class CVideoPrePin;

  public:
    // E_OUTOFMEMORY when the filter or one of its pins cannot be made.
    static HRESULT Create(ComPtr<CConvFilter>* ppFilter);

    CConvFilter(HRESULT* phr);
    ~CConvFilter() override;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Like a renderer, the sink holds the streaming threads while the graph is paused, so that
    // a paused conversion writes nothing until it runs again; stopping or flushing lets them go.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // Set-up by the graph builder before the graph runs. The encoder is borrowed; giving it
    // starts a new item on its time line (see MediaEncoder::BeginItem).
    void SetEncoder(MediaEncoder* pEncoder);
    // 100-ns units: 10^10 / frameRate (frames per 1000 s).
    void SetFrameDuration(double duration);
    // The item's range, 100-ns units.
    void SetRange(REFERENCE_TIME rtStart, REFERENCE_TIME rtEnd);
    // Preview copying on or off.
    void EnablePreview(bool bEnable);
    // One more sound input ("Audio In 2", "Audio In 3" ...), writing the encoder's next sound
    // stream; the pins come after "Video Pre". Only while stopped (VFW_E_NOT_STOPPED), before
    // the graph runs; *ppPin (optional) receives the pin, borrowed.
    HRESULT AddAudioInput(CBasePin** ppPin = nullptr);
    // The sound inputs, "Audio In" first.
    int AudioInputCount() const { return int(m_audioIn.size()); }
    // One subtitle input ("Subtitle In 1", "Subtitle In 2" ...), writing the encoder's next
    // subtitle stream; after the sound inputs. As AddAudioInput.
    HRESULT AddSubtitleInput(CBasePin** ppPin = nullptr);

    // Sound held at most this long for the first picture; then it is placed against the range
    // start, as when no picture is to come.
    static constexpr int kHeldAudioSeconds = 10;

    // Progress, read without the filter lock: the next video due time relative to the item's
    // origin (see above), and the start of the last audio sample taken, as stamped upstream.
    REFERENCE_TIME GetVideoTime() const { return m_rtNextVideo.load(); }
    REFERENCE_TIME GetAudioTime() const { return m_rtLastAudio.load(); }

    // The position pass-through, made under the filter lock on first use: E_OUTOFMEMORY when
    // it cannot be allocated, E_NOINTERFACE when it cannot be set up.
    virtual HRESULT CreatePosition();

  private:
    // Waits while the filter is paused; false when `pin` is flushing, so the sample is
    // dropped.
    bool WaitUntilRunning(const CConvInputPin* pin);
    void ReleaseWaiters();

    HRESULT ReceiveVideo(IMediaSample* pSample);
    bool VideoSamplesSpare() const;  // the video input's allocator has more than one sample
    HRESULT ReceiveAudio(CAudioInPin& a, IMediaSample* pSample);
    HRESULT ReceiveSubtitle(CSubtitleInPin& s, IMediaSample* pSample);
    // Under m_Lock: a whole unit, held until the origin is fixed, then written when it
    // starts within the range.
    void TakeUnit(CSubtitleInPin& s, std::vector<BYTE> unit, REFERENCE_TIME start);
    void WriteUnit(const CSubtitleInPin& s, const std::vector<BYTE>& unit, REFERENCE_TIME start);
    // An input ended: EC_COMPLETE once every connected input has.
    void InputEnded();

    // The rest run under m_Lock.
    // Whether timed sound can reach the output: it touches the range as seen from the origin
    // (or from any origin the first picture may set).
    bool AudioInRange(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) const;
    // Whether a picture may still come to fix the origin.
    bool PictureExpected() const;
    // The origin that a first picture starting at `rtFirst` sets.
    REFERENCE_TIME PictureOrigin(REFERENCE_TIME rtFirst) const;
    void FixOrigin(REFERENCE_TIME rtOrigin);
    // Places the held sound of every input once the origin is fixed and its sound times are
    // known.
    void PlaceHeldAudio();
    // Waits no longer: the origin at the range start unless fixed, untimed sound of `only`
    // (of every input when null) as it comes.
    void ReleaseHeldAudio(CAudioInPin* only = nullptr);
    // Gives the held sound without times the times that end where `rtNext` begins.
    void DateHeldAudio(CAudioInPin& a, REFERENCE_TIME rtNext);
    // Cuts one sound sample to the range and hands it to the encoder (origin fixed).
    void TakeAudio(CAudioInPin& a, const BYTE* data, LONG length, bool timed,
                   REFERENCE_TIME rtStart, REFERENCE_TIME rtStop);
    // Keeps a copy of one sound sample until it can be placed.
    void HoldAudio(CAudioInPin& a, const BYTE* data, LONG length, bool timed,
                   REFERENCE_TIME rtStart, REFERENCE_TIME rtStop);

    // The disc's own sound (the encoder keeps it as it is), under m_Lock.
    // The coding of a sound input when the encoder keeps it and it is coded in frames.
    std::optional<zv::AudioCoding> CopiedCoding(const CAudioInPin& a) const;
    // Cuts a payload into frames and takes them.
    void ReceiveCodedAudio(CAudioInPin& a, zv::AudioCoding coding, const BYTE* data, LONG length,
                           bool timed, REFERENCE_TIME rtStart);
    // One whole frame: held until the origin is fixed, then written when it touches the range.
    void TakeFrame(CAudioInPin& a, const zv::CodedFrame& f);
    void WriteFrame(const CAudioInPin& a, const zv::CodedFrame& f);
    void PlaceHeldFrames(CAudioInPin& a);
    // The rest of a copied stream at its end; a stream that brought nothing lets the file go
    // on without that sound.
    void EndCodedAudio(CAudioInPin& a);

    std::unique_ptr<CPosPassThru> m_pPosition;
    std::atomic<bool> m_bPreview{true};
    MediaEncoder* m_pEncoder = nullptr;
    CCritSec m_Lock;
    std::vector<std::unique_ptr<CAudioInPin>> m_audioIn;  // "Audio In" first
    std::vector<std::unique_ptr<CSubtitleInPin>> m_subtitleIn;
    std::unique_ptr<CVideoInPin> m_pVideoIn;
    std::unique_ptr<CVideoPrePin> m_pVideoPre;
    std::atomic<REFERENCE_TIME> m_rtLastAudio{0};
    std::atomic<REFERENCE_TIME> m_rtNextVideo{0};
    int64_t m_nVideoFrames = 0;  // frames written in this item; the due time derives from it
    double m_dFrameDuration = 0;
    BITMAPINFOHEADER m_bmiVideo{};
    REFERENCE_TIME m_rtRangeStart = 0;
    REFERENCE_TIME m_rtRangeEnd = 0;
    // The item's origin (the range start until fixed) and whether it is fixed.
    REFERENCE_TIME m_rtOrigin = 0;
    bool m_bOriginFixed = false;
    std::atomic<uint32_t> m_nPreviewCount{0};
    bool m_bCompleted = false;
    // The pause gate: m_bStopping is set from Stop() until the next Pause() or Run().
    std::mutex m_GateLock;
    std::condition_variable m_Gate;
    bool m_bStopping = false;
};
