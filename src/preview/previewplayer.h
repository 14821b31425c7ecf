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
#include "preview/playergraph.h"

namespace zv::preview {

class CAudioRenderer;
class CVideoRenderer;
class VideoWidget;

class PreviewPlayer : public PlayerGraph {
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
    void Release() override;

    // Transport, seeking, duration and position, the streams and SoundOn: see PlayerGraph;
    // here also where the title stops (outputs untouched on failure).
    using PlayerGraph::GetStopSeconds;

    int32_t Title() const { return title_; }
    CVideoRenderer* VideoRenderer() const { return videoRenderer_; }
    CAudioRenderer* AudioRenderer() const { return audioRenderer_; }

    // The slider (0..1000) for a position; 0 when the duration is not positive.
    static int SliderValue(double positionSeconds, double durationSeconds);
    // The time a slider value stands for; 0 when the duration is not positive.
    static double SliderSeconds(int value, double durationSeconds);
    // "Title_%02d" → 0-based title; -1 when the name carries no title number.
    static int TitleFromItemName(const QString& name);

  private:
    VideoWidget* video_ = nullptr;
    int32_t title_ = -1;

    ComPtr<IBaseFilter> renderer_;
    CVideoRenderer* videoRenderer_ = nullptr;
};

}  // namespace zv::preview
