// The disc's own sound, kept as it is: the codings a DVD track can have, and AudioFramer, which
// cuts the splitter's AC-3, DTS and MPEG audio payloads into whole coded frames with their times,
// so that each frame can be written to a file unchanged.
//
// The splitter hands over the payloads of the program stream's packets: a packet may begin with
// the tail of a frame and end inside another, and its time stamp belongs to the first frame that
// begins in it (ISO/IEC 13818-1 2.4.3.7). libavcodec's parser of the coding finds the frames and
// carries each stamp to its frame; the frames in between run on from the last stamp, one frame
// length after another, as a player plays them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media/audiocoding.h"
#include "media/interfaces.h"
#include "media/mediatype.h"

namespace zv {

// One whole coded frame, borrowed until the sink returns.
struct CodedFrame {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int codecId = 0;                     // libavcodec's codec id (AV_CODEC_ID_AC3 ...)
    int sampleRate = 0;                  // samples a second
    int channels = 0;                    // 0 when the frame's header does not say
    int samples = 0;                     // samples (per channel) the frame holds
    REFERENCE_TIME start = 0, stop = 0;  // on the splitter's time line
};

class AudioFramer {
  public:
    using Sink = std::function<void(const CodedFrame&)>;

    AudioFramer();
    ~AudioFramer();
    AudioFramer(const AudioFramer&) = delete;
    AudioFramer& operator=(const AudioFramer&) = delete;

    // Starts over for a stream of `coding` (AC-3, DTS or MPEG audio), forgetting what was held.
    // False for LPCM, which has no frames to keep, or when libavcodec has no parser for it.
    bool Reset(AudioCoding coding);
    bool IsOpen() const;
    AudioCoding Coding() const { return coding_; }

    // Splits one payload. `start` is the packet's time stamp (INVALID_TIME when it has none).
    // Frames found are handed to `sink` in order; the bytes of an unfinished frame are kept
    // for the next payload. Frames before the stream's first time stamp wait for it (up to a
    // second of them) and are dated back from it: the parser gives the first payload's stamp
    // to the bytes before the first frame (the tail of a frame cut off where reading began),
    // which are no frame and are dropped, like damage.
    void Push(const uint8_t* data, size_t size, REFERENCE_TIME start, const Sink& sink);
    // The end of the stream: the last frame, when the parser still holds it whole.
    void Drain(const Sink& sink);
    // Forgets the held bytes and the time line (a seek, a flush).
    void Flush();

    // A stamp this far from where the frames have run to restarts the time line; nearer ones
    // are multiplexing jitter and are not followed.
    static constexpr REFERENCE_TIME kMaxDrift = 400000;  // 40 ms

  private:
    void Emit(const uint8_t* data, int size, int64_t pts, const Sink& sink);

    struct Parser;
    std::unique_ptr<Parser> p_;
    AudioCoding coding_ = AudioCoding::Ac3;
    REFERENCE_TIME anchor_ = INVALID_TIME;  // time of the frame that set the time line
    int64_t samplesSinceAnchor_ = 0;
    int anchorRate_ = 0;
    int smallestFrame_ = 0;  // bytes of the smallest whole frame seen
    struct Waiting {
        std::vector<uint8_t> bytes;
        CodedFrame frame;
    };
    std::vector<Waiting> waiting_;  // frames before the first stamp
    int64_t waitingSamples_ = 0;
};

}  // namespace zv
