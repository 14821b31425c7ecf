// What both preview players share: the title graph on a borrowed DVD handle with its control,
// event and seeking interfaces, the source chain ("Reader" → "Splitter" → "Decoder"), the
// transport, seeking, position and duration, the splitter's streams with the switching of the
// audio and subtitle streams, the audio renderer the render step adds, and the graph events.
//
// Everything here runs on the user-interface thread. Graph events arrive by a queued call on
// this object's thread; EC_COMPLETE (and EC_ERRORABORT) then emit completed().
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "demux/streamnames.h"
#include "media/com.h"
#include "media/interfaces.h"

struct MyDVDTitleInfo;

namespace zv::preview {

class CAudioRenderer;

// The streams of the open graph as the splitter offers them.
struct PreviewStreamList {
    struct Video {
        int32_t index;  // stream index for EnableStream
        uint16_t width, height;
        int32_t bitRate;        // bits per second
        int32_t frameDuration;  // 100-ns units
    };
    struct Audio {
        int32_t index;
        uint16_t streamId;    // substream id (the third number of the name's id group)
        uint16_t sampleRate;  // low 16 bits of the samples per second
        uint16_t channels;
        int32_t bitRate;  // average bytes per second x 8
        uint8_t pesId;    // PES stream id (the second number), 0xBD for private stream 1
    };
    struct Subpicture {
        int32_t index;
        uint16_t streamId;
        uint8_t pesId;
    };
    int32_t videoCount;
    Video video[8];
    int32_t audioCount;
    Audio audio[32];
    int32_t subpictureCount;
    Subpicture subpicture[64];
};

// The numbers of the "(%04x,%02x,%02x)" group of a stream name (packet id, PES id, substream
// id), wherever it stands in the name; false when the name has none.
bool ParseStreamIds(const QString& name, unsigned* pid, unsigned* pes, unsigned* sub);
// Whether a stream with these ids is the one a track list's id (PES id in bits 8-15, substream
// id in bits 0-7) names. MPEG audio tracks all have substream 0: their PES ids must match.
bool StreamMatches(unsigned pes, unsigned sub, int32_t chosenId);

class PlayerGraph : public QObject {
    Q_OBJECT
  public:
    ~PlayerGraph() override;

    // Takes the graph apart (stopped first); the DVD handle is then free for another graph.
    virtual void Release() = 0;
    bool HasGraph() const { return bool(graph_); }

    // Transport: each does nothing when the graph is in that state already. True unless no
    // graph exists.
    bool Play();
    bool Pause();
    bool Stop();
    bool IsRunning() const;
    bool IsPaused() const;
    bool IsStopped() const;

    // Absolute seek; the stop position is kept. Negative or undefined times seek to 0. True
    // when the graph took it.
    bool SeekToSeconds(double seconds);
    // Outputs are untouched on failure.
    virtual bool GetDurationSeconds(double* seconds) const;
    bool GetPositionSeconds(double* seconds) const;

    bool GetStreams(PreviewStreamList* list) const;
    bool EnableStream(int32_t index, bool enable);
    // Enables the audio (or subpicture) stream(s) a track list id names, scanning from the last
    // stream to the first; a playing or paused graph then seeks to where it is, so that the new
    // stream takes over at once. False when no stream matched or there is no graph.
    bool SelectAudio(int32_t audioId);
    bool SelectSubtitle(int32_t subpictureId);

    // Whether sound is heard (false with no audio device: the preview then runs silently).
    bool SoundOn() const;
    int64_t TitleDurationMs() const { return durationMs_; }

  signals:
    // Every graph event, after it was taken from the queue (user-interface thread).
    void graphEvent(long code);
    // The title has ended (or failed): run the stop sequence.
    void completed();

  protected:
    explicit PlayerGraph(QObject* parent);

    // Pins by direction and the splitter's outputs by stream kind, as the conversion finds them.
    static IPin* PinOf(IBaseFilter* f, PIN_DIRECTION dir, int k) {
        return zv::demux::PinOf(f, dir, k);
    }
    static IPin* SplitterOutput(IBaseFilter* splitter, const wchar_t* name) {
        return zv::demux::SplitterOutput(splitter, name);
    }

    bool GetStopSeconds(double* seconds) const;

    // Shows `message` with alert() and takes the graph apart; false.
    bool Fail(const char* message);
    // A new empty graph with its interfaces, telling this object of its events. False (and no
    // graph) when the graph cannot be made; the interfaces may still be missing then.
    bool NewGraph();
    // Adds "Reader", "Splitter" and "Decoder" and sets the reader to `title` and `chapter` of
    // the disc; *ms is the title's length (0 when unknown). Failures go through Fail.
    bool AddSourceChain(int32_t title, int32_t chapter, int64_t* ms);
    // The title's cells for the splitter and its subpicture palette for the decoder.
    void ApplyTitleInfo(const MyDVDTitleInfo& title);
    // Makes the splitter play the first `ms` of the title (nothing when not positive).
    void SetTimeRange(int64_t ms);
    // Keeps the audio renderer the render step added, for SoundOn.
    void FindAudioRenderer();

    // The first steps of Release: stops the graph and stops listening to its events.
    void StopGraph();
    // The last steps of Release: removes `first`, then the remaining filters from the graph,
    // and lets go of the graph and everything kept here.
    void ReleaseGraph(std::initializer_list<IBaseFilter*> first);

    int32_t handle_ = 0;
    int64_t durationMs_ = 0;

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IMediaSeeking> seeking_;
    ComPtr<IBaseFilter> source_, splitter_, decoder_;
    ComPtr<IBaseFilter> audioRendererRef_;
    CAudioRenderer* audioRenderer_ = nullptr;

  private:
    class Notify;
    void DrainEvents();
    bool StateIs(OAFilterState wanted) const;
    bool SelectStream(int32_t id, bool audio);

    std::unique_ptr<Notify> notify_;
};

}  // namespace zv::preview
