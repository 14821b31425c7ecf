// Test support for the decoder tests: finds the authored discs, copies one title's program
// stream out of a disc with libdvdread (with the title's subpicture palette), and reads it
// back packet by packet with libavformat, giving each payload and media type in the form the
// splitter delivers them (private-stream headers removed, times in 100-ns units from the
// title's first time stamp).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/interfaces.h"

struct AVFormatContext;
struct AVPacket;

namespace zv::test {

// The authored disc `name` (ntsc, pal, multi, dts, long, sync, sample, or a damaged copy such
// as damaged/noise-vob) under $ZV_DISCS_DIR; empty when it is not there.
std::string DiscPath(const std::string& name);

// The authored discs with well-formed titles.
inline const char* const kGoodDiscs[] = {"ntsc", "pal", "multi", "dts", "long", "sync", "sample"};

struct TitleFile {
    TitleFile() = default;
    TitleFile(const TitleFile&) = delete;
    TitleFile& operator=(const TitleFile&) = delete;
    TitleFile(TitleFile&& o) noexcept;
    ~TitleFile();  // removes the copy

    std::string path;                  // the title's program stream, copied out of the disc
    std::array<uint32_t, 16> palette;  // 0x00YYCrCb entries of the title's program chain
    int subpictureStreams = 0;
    int audioStreams = 0;
};

// Copies title `title` (1-based) of the disc folder into a file of its own under the test's
// temporary folder; nullopt when the disc or title cannot be read.
std::unique_ptr<TitleFile> ExtractTitle(const std::string& disc, int title);
int TitleCount(const std::string& disc);

enum class StreamKind { Video, Audio, Subpicture };

struct PesPacket {
    StreamKind kind;
    int id;  // PES stream id, or the private-stream-1 substream id (0x80 AC-3, 0x20 subpicture)
    std::vector<uint8_t> payload;
    REFERENCE_TIME start = INVALID_TIME;
    bool newType = false;  // first packet of its stream
};

// Reads a program stream file packet by packet.
class PesReader {
  public:
    explicit PesReader(const std::string& path);
    ~PesReader();
    bool ok() const { return fmt_ != nullptr; }
    std::optional<PesPacket> Next();
    // The media type the splitter offers for a stream, built from its first payload.
    const CMediaType* TypeOf(StreamKind kind, int id) const;
    // The first time stamp of the file in 90 kHz ticks (stream time 0).
    int64_t Base90k() const { return base_; }

  private:
    AVFormatContext* fmt_ = nullptr;
    AVPacket* pkt_ = nullptr;
    int64_t base_ = INT64_MIN;
    std::map<std::pair<int, int>, CMediaType> types_;
};

// Every packet of one stream, read from the whole file.
std::vector<PesPacket> ReadStream(const std::string& path, StreamKind kind, int id,
                                  CMediaType* type = nullptr, int64_t* base90k = nullptr);

// The media types the splitter builds from elementary-stream headers; false when the payload
// does not start with a recognisable header.
bool VideoTypeFromPayload(const uint8_t* p, size_t n, CMediaType& mt);
bool Ac3TypeFromPayload(const uint8_t* p, size_t n, CMediaType& mt);
bool MpegAudioTypeFromPayload(const uint8_t* p, size_t n, CMediaType& mt);
bool DtsTypeFromPayload(const uint8_t* p, size_t n, CMediaType& mt);
CMediaType LpcmType(int channels, int rate, int bits);
CMediaType SubpictureType();

// Runs a command and returns its standard output (binary safe).
std::string RunCapture(const std::string& cmd);

// ffprobe's count of decoded pictures of the first video stream.
int FfprobeFrameCount(const std::string& path);
// Each picture's time stamp (90 kHz) as ffprobe gives it (INT64_MIN where it has none).
std::vector<int64_t> FfprobeFramePts(const std::string& path);
// Sum of one stream's frame durations as ffprobe sees them, in 100-ns units; the stream by
// its id (0x80, 0x1c0 ...).
REFERENCE_TIME FfprobeStreamDuration(const std::string& path, int streamId);

}  // namespace zv::test
