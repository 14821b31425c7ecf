// The main window's preview player: plays one title of the loaded disc into a VideoWidget and
// to the sound output, with play, pause, stop, seeking, position and duration, and switching
// of the audio and subtitle streams while it plays.
//
// Each Open builds a new graph on the borrowed DVD handle: "Reader" (DVD source) → "Splitter"
// (MPEG splitter) → "Decoder" (MPEG video decoder, subpictures drawn in) → "Video Mixing
// Renderer" (our video renderer, shown by the widget); the splitter's audio is rendered by the
// graph manager (audio decoder → audio renderer, which is the graph's clock). A DVD handle
// serves one graph at a time: Release (or the next Open) takes the old graph apart first, and
// whoever else reads the handle (a conversion) must have the player released before.
//
// Everything here runs on the user-interface thread. Graph events arrive by a queued call on
// this object's thread; EC_COMPLETE (and EC_ERRORABORT) then emit completed(), on which the
// window runs its stop sequence.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "media/com.h"
#include "media/interfaces.h"

namespace zv::preview {

class CAudioRenderer;
class CVideoRenderer;
class VideoWidget;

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

class PreviewPlayer : public QObject {
    Q_OBJECT
  public:
    explicit PreviewPlayer(QObject* parent = nullptr);
    ~PreviewPlayer() override;

    // Takes the disc (borrowed handle) and the widget that shows the pictures (may be null).
    // False when the handle names no open disc.
    bool Create(int32_t dvdHandle, VideoWidget* video);
    // Builds the graph of `title` (0-based; chapter -1 for the whole title). Failures are shown
    // with alert() as the steps name them; false then and no graph remains.
    bool Open(int32_t title, int32_t chapter = -1);
    // Takes the graph apart (stopped first); the DVD handle is then free for another graph.
    void Release();
    bool HasGraph() const { return bool(graph_); }

    // Transport: each does nothing when the graph is in that state already. True unless no
    // graph exists.
    bool Play();
    bool Pause();
    bool Stop();
    bool IsRunning() const;
    bool IsPaused() const;
    bool IsStopped() const;

    // Absolute seek; the stop position is kept. Negative or undefined times seek to 0.
    bool SeekToSeconds(double seconds);
    // Outputs are untouched on failure.
    bool GetDurationSeconds(double* seconds) const;
    bool GetPositionSeconds(double* seconds) const;
    bool GetStopSeconds(double* seconds) const;

    bool GetStreams(PreviewStreamList* list) const;
    bool EnableStream(int32_t index, bool enable);
    // Enables the audio (or subpicture) stream(s) a track list id names, scanning from the last
    // stream to the first; a playing or paused graph then seeks to where it is, so that the new
    // stream takes over at once. False when no stream matched or there is no graph.
    bool SelectAudio(int32_t audioId);
    bool SelectSubtitle(int32_t subpictureId);

    // Whether sound is heard (false with no audio device: the preview then runs silently).
    bool SoundOn() const;
    int32_t Title() const { return title_; }
    int64_t TitleDurationMs() const { return durationMs_; }
    CVideoRenderer* VideoRenderer() const { return videoRenderer_; }
    CAudioRenderer* AudioRenderer() const { return audioRenderer_; }

    // The slider (0..1000) for a position; 0 when the duration is not positive.
    static int SliderValue(double positionSeconds, double durationSeconds);
    // The time a slider value stands for; 0 when the duration is not positive.
    static double SliderSeconds(int value, double durationSeconds);
    // "Title_%02d" → 0-based title; -1 when the name carries no title number.
    static int TitleFromItemName(const QString& name);

  signals:
    // Every graph event, after it was taken from the queue (user-interface thread).
    void graphEvent(long code);
    // The title has ended (or failed): run the stop sequence.
    void completed();

  private:
    class Notify;
    void DrainEvents();
    bool Fail(const char* message);
    bool StateIs(OAFilterState wanted) const;
    bool SelectStream(int32_t id, bool audio);

    int32_t handle_ = 0;
    VideoWidget* video_ = nullptr;
    int32_t title_ = -1;
    int64_t durationMs_ = 0;

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IMediaSeeking> seeking_;
    ComPtr<IBaseFilter> source_, splitter_, decoder_, renderer_;
    CVideoRenderer* videoRenderer_ = nullptr;
    ComPtr<IBaseFilter> audioRendererRef_;
    CAudioRenderer* audioRenderer_ = nullptr;
    std::unique_ptr<Notify> notify_;
};

}  // namespace zv::preview
