// Test helpers for the encoder: a synthetic moving picture with a tone, and a prober that opens
// an output file with libavformat, decodes every stream and reports what a player would see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace enctest {

// A Y, V, U picture of w x h: a diagonal gradient that moves with `index` and a bright square
// crossing the frame.
std::vector<uint8_t> MovingPicture(int w, int h, int index);

// Interleaved S16 samples [first, first + n) of a 440 Hz tone at half full scale, the same
// on every channel.
std::vector<int16_t> Tone(int sampleRate, int channels, int64_t first, int64_t n);

struct StreamReport {
    std::string type;   // "video" or "audio"
    std::string codec;  // codec name as libavcodec reports it ("h264", "mp3")
    int width = 0, height = 0;
    double frameRate = 0;  // average frame rate of the stream, frames per second
    int sampleRate = 0, channels = 0;
    int64_t frames = 0;          // decoded pictures
    int64_t samples = 0;         // decoded samples per channel
    std::vector<int> keyFrames;  // indexes (in decode order) of key pictures, first 200 frames
    double start = 0;            // time of the first decoded frame, seconds
    double duration = 0;         // video: last frame end - first start; audio: samples / rate
    double firstAudible = -1;    // audio: time of the first sample above 1/10 of the tone
    double lastAudible = -1;     // audio: time of the last such sample
    // audio: start times of sound after at least 50 ms of quiet (first audible included)
    std::vector<double> onsets;
    std::vector<double> audioLevels;  // mean absolute level per 10 ms window, from `start`
    int decodeErrors = 0;
    // video: mean U and V of the first decoded picture (for plane-order checks)
    double meanU = -1, meanV = -1;
    // video: the pixel shape a player takes for the first decoded picture (the container's or
    // the stream's sample aspect), reduced; 0:1 when neither states one
    int sarNum = 0, sarDen = 1;
};

struct FileReport {
    bool opened = false;
    std::string error;
    std::string container;  // demuxer name
    std::vector<StreamReport> streams;
    const StreamReport* Find(const std::string& type) const;
};

FileReport Probe(const std::string& path);

// The frame size and start delay (priming) of an audio encoder set up for these parameters, in
// samples; {0, 0} when it cannot be opened.
struct AudioFraming {
    int frameSize = 0;
    int priming = 0;
};
AudioFraming AudioFramingOf(const std::string& encoder, int rate, int channels, int bitRate);

// A fresh, empty temporary folder removed with its contents when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

bool FileExists(const std::string& path);

}  // namespace enctest
