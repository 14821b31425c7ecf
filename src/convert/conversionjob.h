// ConversionJob: the conversion graph of one item and the output file it feeds.
//
// For every item the job builds a fresh graph: "Reader" (DVD source) -> "Splitter" ->
// "VideoDecoder" (with the subpicture link) and "AudioDecoder" -> "VideoConver" and
// "AudioConver" -> "Conver" (the sink, which encodes into the job's MediaEncoder). Filters are
// created directly (own filters) or by class id (the decoders) and their pins connected
// directly. Every failure of the build is shown through alert() with a short text naming the
// failing step ("CLSID_MpegDecoder error", "connect splitter and decoder error(video)" ...).
//
// The output file outlives the graphs: OpenOutput once per file, then Build/Run/Stop for each
// item written into it, CloseOutput at the end. A merged run opens one file for several items.
//
// Threads: every operation runs on the thread that owns the job (the window's thread or the
// run's thread). Graph events reach the notify target on the streaming threads; the owner
// fetches them with Events()->GetEvent. Position() reads the sink's progress times without a
// lock (they are atomic).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "encode/audioframer.h"
#include "encode/conv_filter.h"
#include "encode/media_encoder.h"
#include "media/com.h"
#include "media/interfaces.h"
#include "profiles/profilesettings.h"

// Notifications of the graph go to this message number of the notify target (the window's
// graph-event message).
inline constexpr LONG kGraphEventMessage = 1044;  // WM_USER + 20

class ConversionJob {
  public:
    ConversionJob();
    ~ConversionJob();  // tears the graph down and closes the output
    ConversionJob(const ConversionJob&) = delete;
    ConversionJob& operator=(const ConversionJob&) = delete;

    // Remembers the parameters and opens the output file (replacing an existing one). `threads`
    // is the video encoder's thread count, 0 for one per processor core. False when the encoder
    // cannot open the file (OutputError() says why); the items then run without writing.
    bool OpenOutput(const std::string& path, const EncodingParams& params, int threads = 0);
    // Writes the trailer and closes the file. False when anything written to it failed.
    // Harmless when no file is open.
    bool CloseOutput();
    // Why the last OpenOutput or CloseOutput failed; empty when it did not.
    const std::string& OutputError() const;
    // Why the last Build failed ("CLSID_MpegDecoder error", "connect ... error"); empty after a
    // successful one.
    const std::string& BuildError() const { return buildError_; }
    bool OutputOpen() const;

    // Builds the graph of one item on the open DVD `dvdHandle` (borrowed) and cues it (paused).
    // `notify` (may be null) receives kGraphEventMessage after each graph event. Tears down a
    // previous graph first. False after a failure, which BuildError() names; nothing is shown
    // to the user from here (the run reports it with the item). The item is copied. `preview` (may
    // be null) is connected as AddPreview does, before the graph is cued; a preview that does not
    // connect is left out and the build goes on without it.
    bool Build(int32_t dvdHandle, const TitleEntry& item, IEventNotifyTarget* notify,
               IBaseFilter* preview = nullptr);

    // Connects the sink's "Video Pre" to the first input pin of `renderer` (added to the graph
    // as "Preview"), then cues the graph. Pins connect only while the graph is stopped, and a
    // built graph is already cued: give the renderer to Build instead. False when there is no
    // graph, the graph is not stopped, there is no renderer or the connection fails; true
    // without adding anything when the output has no video.
    bool AddPreview(IBaseFilter* renderer);
    // Preview copying on or off (nothing happens without a preview renderer).
    void ShowPreview(bool on);

    // Enables the audio stream and the subpicture stream whose "(%04x,%02x,%02x)" name ends in
    // the low 8 bits of the given ids (PES id in bits 8-15, substream id in bits 0-7). An id
    // that matches nothing (-1: nothing chosen) leaves the splitter's choice.
    void SelectStreams(int32_t audioId, int32_t subtitleId);
    // The streams the next Build enables (as SelectStreams does) before the splitter's pins
    // connect, so that no packet of the splitter's own first choice reaches a decoder. -1
    // leaves the splitter's choice.
    void SetChosenStreams(int32_t audioId, int32_t subtitleId) {
        chosenAudio_ = audioId;
        chosenSubtitle_ = subtitleId;
    }

    // Whether the next Build links the splitter's subpictures to the video decoder (drawn into
    // the picture). On by default; off converts without any subtitle.
    void SetSubtitlesShown(bool shown) { subtitlesShown_ = shown; }
    // The video converter's deinterlacing for the next Build: 0 off (the default), 1 on, 2 auto.
    void SetDeinterlace(int32_t mode) { deinterlace_ = mode; }
    // Whether the deinterlacer takes `item`'s film back out of a 3:2 pulldown (detelecines it),
    // so that its pictures run at four fifths of the title's rate. Only the automatic mode does,
    // and it decides on the item's first pictures while they stream; a file whose rate follows
    // the pictures needs to know before it opens. So the item's picture branch alone is built
    // with `params` (a picture size, no sound) and no file, streams until the video converter
    // has decided, its stream ends or `timeoutMs` passes, and is taken apart; its decision is
    // the one the item's real graph takes on the same pictures. False in the other modes,
    // without a picture, while a file is open (nothing may go into it) or when the branch
    // cannot be built.
    bool ProbeDetelecine(int32_t dvdHandle, const TitleEntry& item, const EncodingParams& params,
                         int timeoutMs = 20000);
    // The disc's own sound, kept as it is, in the next file opened and the graphs built after
    // it (off by default): the chosen track `audioId` (see SelectStreams) is enabled before the
    // graph is cued, and its AC-3, DTS or MPEG audio goes from the splitter to the sink without
    // decoder or converter; LPCM goes through the decoder alone, to PCM of its own format.
    void SetAudioCopy(bool on, int32_t audioId = -1) {
        audioCopy_ = on;
        copyTrack_ = audioId;
        encoder_.SetAudioCopy(on);
    }
    bool CopiesAudio() const { return audioCopy_; }
    // Several sound tracks in the next file opened and the graphs built after it: one sound
    // stream per id (as SelectStreams takes them), in this order, each named by its language
    // (ISO 639-2, or empty). The first id goes through the splitter's "Audio" pin, each other
    // through a pin, decoder, converter (or, keeping the disc's sound, the copy path) and sink
    // input of its own, all enabled before the graph is cued; SelectStreams then leaves the
    // sound alone. A title without one of the tracks leaves that stream silent (re-encoded) or
    // without sound from it (kept). Fewer than two ids keep the one-track graph.
    void SetAudioTracks(std::vector<int32_t> ids, std::vector<std::string> languages);
    int AudioTrackCount() const { return int(std::max<size_t>(1, audioTracks_.size())); }
    // Subtitle streams in the next file opened and the graphs built after it: the DVD
    // subpictures of each id (as SelectStreams takes them), as the disc has them, one stream
    // each in this order with its language (ISO 639-2, or empty). `palette` is the title's 16
    // colours (0x00YYCrCb, as the title record has them) and width x height its picture, for
    // the streams' description. `drawnId` is the subtitle drawn into the picture (-1: none
    // chosen), enabled before the streams' pins are made; a stream that is also drawn gets no
    // units (one pin cannot feed both). An empty list writes none.
    void SetSubtitleTracks(std::vector<int32_t> ids, std::vector<std::string> languages,
                           const uint32_t* palette, int width, int height, int32_t drawnId);

    // Chapter marks in the next file opened (where its container holds them): each item's
    // chapters that begin inside its range, and a mark at the item's start.
    void SetChapters(bool on) { encoder_.SetChapters(on); }

    // State changes; each does nothing when the graph is already in that state (or absent).
    void Run();
    void Pause();
    void Stop();
    bool IsRunning() const;
    bool IsPaused() const;
    bool IsStopped() const;

    // Progress of the current item in seconds: with video, the sink's next video due time;
    // otherwise, with audio, the last audio time; otherwise the splitter's position.
    double Position() const;
    // The item's range length in seconds (the splitter's duration); false without a graph.
    bool Duration(double* seconds) const;

    // The stretches of the title the splitter lost to damage (title time, in order), while
    // the graph exists.
    struct Lost {
        int64_t startMs = 0, endMs = 0;
        std::string reason;
    };
    std::vector<Lost> LostRanges() const;

    // The graph's events (null without a graph). The owner fetches them with GetEvent(…, 0)
    // and frees each with FreeEventParams.
    IMediaEventEx* Events() const { return events_.get(); }

    // Stops and releases the graph and every filter. The output file is not touched.
    void Teardown();

    // The streams that SelectStreams found, for reports (0 when unknown).
    struct AudioInfo {
        int sampleRate = 0;
        int channels = 0;
        int bitRate = 0;
    };
    const AudioInfo& SelectedAudio() const { return selectedAudio_; }

    MediaEncoder& Encoder() { return encoder_; }
    const EncodingParams& Params() const { return params_; }
    // The title's duration in milliseconds as the DVD source reported it at the last Build.
    int64_t TitleDurationMs() const { return titleDurationMs_; }
    IGraphBuilder* Graph() const { return graph_.get(); }

  private:
    bool AddFilters(int32_t dvdHandle);
    // Marks the title's chapters that begin inside the item's range on the file.
    void MarkChapters(const MyDVDTitleInfo& title);
    bool ConnectFilters();
    // The audio branch of a graph that keeps the disc's sound (see SetAudioCopy): from the
    // splitter's `splitAudio` (which carries stream `coding`) into the sink's `sinkIn`, through
    // `decoder` for LPCM.
    bool ConnectCopiedAudio(IPin* splitAudio, IPin* sinkIn, IBaseFilter* decoder);
    // Notes the build's failure reason; false, for returning it.
    bool Fail(std::string message);
    bool Reconnect(IPin* out, IPin* in);
    // The coding of the enabled sound stream of the splitter's pin `pin`.
    std::optional<zv::AudioCoding> PinCoding(IPin* pin) const;
    // The extra sound tracks' branches (SetAudioTracks), after the first track's.
    bool ConnectExtraAudio();
    // The splitter's stream index of the sound (or subpicture) stream `id`, or -1.
    LONG AudioStreamIndex(int32_t id, bool subpictures = false) const;
    // The subtitle streams' branches (SetSubtitleTracks).
    bool ConnectSubtitleStreams();
    bool ConnectPreview(IBaseFilter* renderer);
    bool VideoEnabled() const;
    bool AudioEnabled() const;

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IMediaSeeking> seeking_;
    ComPtr<CConvFilter> sink_;
    ComPtr<IBaseFilter> source_, splitter_, videoDecoder_, audioDecoder_, videoConv_, audioConv_;
    ComPtr<IBaseFilter> renderer_;
    // The extra sound tracks' decoders and converters (null when copied), track 2 first.
    std::vector<ComPtr<IBaseFilter>> extraDecoders_, extraConvs_;
    std::vector<int32_t> audioTracks_;
    std::vector<int32_t> subtitleTracks_;
    int32_t drawnSubtitle_ = -1;
    int32_t chosenAudio_ = -1;  // SetChosenStreams
    int32_t chosenSubtitle_ = -1;
    EncodingParams params_{};
    TitleEntry item_{};
    MediaEncoder encoder_;
    int64_t titleDurationMs_ = 0;
    bool subtitlesShown_ = true;
    int32_t deinterlace_ = 0;
    bool audioCopy_ = false;
    int32_t copyTrack_ = -1;
    bool copySelected_ = false;    // the kept track is enabled in the current graph
    bool tracksSelected_ = false;  // the several tracks are enabled in the current graph
    bool hasPreview_ = false;
    AudioInfo selectedAudio_;
    std::string outputError_;
    std::string buildError_;
};
