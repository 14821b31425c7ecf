#include "encode/media_encoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/channellayout.h"

using zv::ChannelLayout;

namespace {

std::string AvError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// A codec name from a fixed-size text field that may lack its terminating zero.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}
[[maybe_unused]] std::string FieldText(const std::string& s) {
    return s;
}

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

// The output context owns its streams and, unless the container needs no file, its I/O.
struct OutputContextDeleter {
    void operator()(AVFormatContext* f) const {
        if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// Every packet goes to the file through the gate of its format context (its opaque pointer).
// A file that keeps the disc's sound as it is cannot write its header before the sound's first
// frame describes the sound stream; until then the pictures' packets wait here, each with the
// time base it was stamped in (writing the header may change a stream's).
struct PacketGate {
    // The header is not written yet. Read without the file's lock by HasAudio (the video thread
    // may give up waiting).
    std::atomic<bool> pending{false};
    bool gaveUp = false;  // written without waiting any longer for the sound
    struct Held {
        PacketPtr pkt;
        AVRational timeBase;
    };
    std::vector<Held> held;

    // Writes the header and the held packets. 0 or an FFmpeg error.
    int Open(AVFormatContext* fmt) {
        if (!pending) return 0;
        pending = false;
        int ret = avformat_write_header(fmt, nullptr);
        for (Held& h : held) {
            if (ret < 0) break;
            av_packet_rescale_ts(h.pkt.get(), h.timeBase,
                                 fmt->streams[h.pkt->stream_index]->time_base);
            ret = av_interleaved_write_frame(fmt, h.pkt.get());
        }
        held.clear();
        return ret < 0 ? ret : 0;
    }
};

// Writes one packet (taking its data), or holds it while the header waits. Beyond
// MediaEncoder::kHeldPackets the header goes out without the sound it waited for.
int WritePacket(AVFormatContext* fmt, AVPacket* pkt);

// Codec time base for a frame rate in frames per 1000 s. The NTSC rates are the exact
// 30000/1001 and 24000/1001 clocks; every other rate is taken as it is (12500 = 12.5 fps).
AVRational VideoTimeBase(int frameRate) {
    if (frameRate == 29970) return {1001, 30000};
    if (frameRate == 23976) return {1001, 24000};
    AVRational tb;
    av_reduce(&tb.num, &tb.den, 1000, frameRate, INT32_MAX);
    return tb;
}

// What the encoder says about its stream beyond the codec parameters (the decoder buffer size
// that a program-stream muxer declares, among others) goes to the stream too.
void CopyCodedSideData(const AVCodecContext* c, AVStream* st) {
    for (int i = 0; i < c->nb_coded_side_data; ++i) {
        const AVPacketSideData& sd = c->coded_side_data[i];
        if (uint8_t* dst = av_stream_new_side_data(st, sd.type, sd.size))
            std::memcpy(dst, sd.data, sd.size);
    }
}

// Which side of a conversion step failed: the encoder, or writing its packets to the file.
enum class Stage { encoding, writing };

// How far a timed piece of sound may stray from the end of the sound before it and still follow
// it directly: more than the time stamps' rounding, less than any gap worth hearing.
constexpr int64_t kAudioSlackMs = 20;

// The time base of chapter marks and of the file's time line as the encoder reckons it.
constexpr AVRational kFileTimeBase{1, 10000000};

// Containers with chapter marks: MP4 and its relatives (a chapter track and a chapter list)
// and Matroska.
bool HoldsChapterMarks(const AVOutputFormat* ofmt) {
    for (const char* name : {"mp4", "mov", "ipod", "matroska"})
        if (!std::strcmp(ofmt->name, name)) return true;
    return false;
}

bool HasThreads(const AVCodec* c) {
    return c->capabilities &
           (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS);
}

}  // namespace

struct MediaEncoder::State {
    OutputContextPtr fmt;
    std::string path;
    EncodingParams params;  // as opened, for making the file anew (SetSampleAspect)
    int threads = 0;
    bool createdFile = false;
    bool failed = false;  // a write failed: the file is incomplete

    // Video
    CodecContextPtr vctx;
    AVStream* vst = nullptr;
    SwsPtr sws;
    FramePtr vframe;  // the last picture, in the encoder's pixel format
    bool havePicture = false;
    bool borrowPictures = false;  // the encoder takes the caller's pictures as they lie
    int width = 0, height = 0;
    int64_t videoFrames = 0;     // frames sent = pts of the next frame
    int64_t itemVideoStart = 0;  // first frame of the current item

    // Sound: one stream per track, in the order of the tracks (see SetAudioTracks).
    struct Audio;
    std::vector<std::unique_ptr<Audio>> audio;
    // Track `i`, or null.
    Audio* Track(int i) const {
        return i >= 0 && size_t(i) < audio.size() ? audio[size_t(i)].get() : nullptr;
    }
    // Every copied track has described its stream or will bring none: the header can go out.
    bool AllTracksSettled() const;

    PacketPtr pkt;

    // Pictures are encoded on a thread of their own: WriteVideo hands each frame over and
    // returns, so that its caller (the decoding thread) makes the next picture while the
    // encoder works. The file is shared with the caller's sound: `mux` orders the writes.
    std::mutex mux;
    std::mutex vqMu;  // the fields below up to vthread
    std::condition_variable vqCv;
    std::deque<FramePtr> vq;  // handed over, oldest first
    bool vqStop = false;
    bool vqBusy = false;  // the thread is encoding one
    int vqError = 0;      // the thread's first failure and its side
    Stage vqStage = Stage::encoding;
    PacketPtr vpkt;  // the video thread's own
    std::thread vthread;

    ~State() { StopVideoThread(); }
    void StartVideoThread();
    void VideoThreadLoop();
    // Waits for room and hands a frame over; 0, or the thread's failure with its side.
    int HandOver(FramePtr f, Stage* what);
    // Waits until HandOver would not wait.
    void WaitForRoom();
    // Waits until every frame handed over is in the file (or the thread failed).
    int DrainVideo(Stage* what);
    // Encodes what is left and ends the thread.
    void StopVideoThread();

    // Sound kept as the disc has it (SetAudioCopy): the gate holds the pictures' packets while
    // the header waits for the sound's description.
    bool audioCopy = false;
    PacketGate gate;
    // Subtitle streams, in the order of their tracks.
    std::vector<AVStream*> sst;
    // The origin of the current item on the file's time line (100-ns units).
    int64_t ItemOrigin() const;

    // Chapter marks: whether the container holds them, and their starts on the file's time line
    // (100-ns units), in the order added.
    bool holdsChapters = false;
    std::vector<int64_t> chapterStarts;

    // The steps of MediaEncoder::Open, in order: each returns an error text, or "".
    std::string OpenVideo(const AVCodec* vcodec, const EncodingParams& p, int threadCount,
                          AVRational sar, bool globalHeader);
    // Creates the file (unless the container needs none) and writes the header (or, keeping the
    // disc's sound, lets it wait for the sound's description).
    std::string OpenFile();
    // The file's end on its time line (100-ns units): the later of the two streams' ends.
    int64_t EndTime() const;
    // Replaces the container's chapter list by the marks (see AddChapter). 0 or an FFmpeg error.
    int WriteChapters();
};

// One sound stream of the file, with its encoder (or the disc's frames as they are) and its
// own time line.
struct MediaEncoder::State::Audio {
    Audio(OutputContextPtr& file, std::mutex& fileLock, int i, std::string lang)
        : fmt(file), mux(fileLock), index(i), language(std::move(lang)) {}
    OutputContextPtr& fmt;  // the file's
    std::mutex& mux;        // the file's lock, taken for each packet written
    int index;              // the track's place, 0 for the first
    std::string language;   // ISO 639-2, or empty
    bool ended = false;     // a copied track that will bring no sound

    CodecContextPtr actx;
    AVStream* ast = nullptr;
    SwrPtr swr;  // S16 -> encoder's sample format, only when they differ
    FifoPtr fifo;
    FramePtr aframe;
    int channels = 0;
    int sampleRate = 0;
    int frameSize = 0;             // samples per encoder frame, 0 for frame-less encoders
    int64_t audioSamples = 0;      // samples placed on the time line (sent + queued)
    int64_t audioSent = 0;         // pts of the next audio frame
    int64_t itemAudioStart = 0;    // first sample of the current item
    bool itemAudioPlaced = false;  // the item's first audio has been placed
    int64_t audioCut = 0;          // samples still to drop at the item's start
    int64_t audioLeadLeft = 0;     // samples of the time line's start never encoded (see Open)
    std::vector<uint8_t> carry;    // a partial sample left over from the last call

    PacketPtr pkt;

    int copiedCodec = 0;       // libavcodec's id of the copied frames; 0 for PCM or none yet
    bool copiedAny = false;    // a copied frame is in the file
    int unreadableFrames = 0;  // first frames that could not be read to describe the stream
    PacketPtr copyPkt;
    std::vector<uint8_t> silentFrame;  // one frame of silence in the copied coding
    bool silentTried = false;

    std::string OpenAudio(const AVCodec* acodec, const EncodingParams& p,
                          const AVOutputFormat* ofmt, bool globalHeader);
    // Makes the sound stream that a copied frame describes (its coding, rate, channels, bit
    // rate, read by decoding it once). An error text, or "". `unreadable` tells a frame that
    // did not decode from a stream the container cannot take.
    std::string DescribeCopied(const zv::CodedFrame& f, bool* unreadable);
    // One frame of `samples` samples of silence in the copied coding, rate, channels and bit
    // rate, made once by the coding's own encoder; false when it has none that makes such
    // frames.
    bool MakeSilentFrame(int samples);
    // Writes one copied frame at `pts` (samples on the sound's time line). 0 or an FFmpeg error.
    int WriteCopied(const uint8_t* data, size_t size, int samples, int64_t pts);
    // Appends n samples to the audio queue: S16 interleaved from `src`, or silence when src is
    // null. Returns 0 or a negative FFmpeg error.
    int Queue(const uint8_t* src, int64_t n);
    // Encodes the queued audio that fills whole frames (all of it for frame-less encoders).
    int EncodeQueued(Stage* what);
    // Encodes the next n queued samples as one frame.
    int SendAudio(int n, Stage* what);
    // Places silence up to sample `end` of the time line, encoding as it goes so that a long
    // silence never piles up in the queue.
    int SilenceUntil(int64_t end, Stage* what);
    // Gives the stream its language.
    void Name();
};

bool MediaEncoder::State::AllTracksSettled() const {
    for (const auto& a : audio)
        if (!a->ast && !a->ended) return false;
    return true;
}

int MediaEncoder::State::Audio::Queue(const uint8_t* src, int64_t n) {
    AVCodecContext* c = actx.get();
    const size_t bytesPerSample = size_t(2) * channels;
    if (audioLeadLeft > 0) {
        const int64_t skip = std::min(audioLeadLeft, n);
        audioLeadLeft -= skip;
        audioSamples += skip;
        n -= skip;
        if (src) src += size_t(skip) * bytesPerSample;
    }
    while (n > 0) {
        const int chunk = int(std::min<int64_t>(n, 8192));
        int ret;
        if (!src || swr) {
            FramePtr f(av_frame_alloc());
            if (!f) return AVERROR(ENOMEM);
            f->nb_samples = chunk;
            f->format = c->sample_fmt;
            av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
            ret = av_frame_get_buffer(f.get(), 0);
            if (ret < 0) return ret;
            if (!src) {
                av_samples_set_silence(f->data, 0, chunk, channels, c->sample_fmt);
            } else {
                const uint8_t* in[1] = {src};
                ret = swr_convert(swr.get(), f->data, chunk, in, chunk);
                if (ret < 0) return ret;
                if (ret != chunk) return AVERROR_BUG;
            }
            ret = av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(f->data), chunk);
        } else {
            void* in[1] = {const_cast<uint8_t*>(src)};
            ret = av_audio_fifo_write(fifo.get(), in, chunk);
        }
        if (ret < 0) return ret;
        audioSamples += chunk;
        n -= chunk;
        if (src) src += size_t(chunk) * bytesPerSample;
    }
    return 0;
}

MediaEncoder::MediaEncoder() = default;
MediaEncoder::~MediaEncoder() {
    Close();
}

bool MediaEncoder::IsOpen() const {
    return s_ != nullptr;
}
bool MediaEncoder::HasVideo() const {
    return s_ && s_->vst;
}
bool MediaEncoder::HasAudio(int track) const {
    if (!s_) return false;
    // A file that keeps the disc's sound takes it until the sound stream is made or given up.
    auto takes = [&](const State::Audio& a) {
        return a.ast || (s_->audioCopy && s_->gate.pending && !a.ended);
    };
    if (track >= 0) return s_->Track(track) && takes(*s_->Track(track));
    for (const auto& a : s_->audio)
        if (takes(*a)) return true;
    return false;
}
size_t MediaEncoder::PictureBytes() const {
    return HasVideo() ? size_t(s_->width) * s_->height * 3 / 2 : 0;
}
int64_t MediaEncoder::VideoFrames() const {
    return s_ ? s_->videoFrames : 0;
}
int64_t MediaEncoder::AudioSamples(int track) const {
    const State::Audio* a = s_ ? s_->Track(track) : nullptr;
    return a ? a->audioSamples : 0;
}

int MediaEncoder::AudioTracks() const {
    return s_ ? int(s_->audio.size()) : 0;
}

void MediaEncoder::SetAudioTracks(std::vector<std::string> languages) {
    if (languages.empty()) languages.emplace_back();
    languages_ = std::move(languages);
}

bool MediaEncoder::HoldsSeveralAudioStreams(const char* containerName) {
    if (!containerName) return false;
    for (const char* name : {"matroska", "mp4", "mov", "ipod"})
        if (!std::strcmp(containerName, name)) return true;
    return false;
}
const std::string& MediaEncoder::LastError() const {
    return error_;
}

namespace {

// Sends one frame (null = drain) to an encoder and writes every packet it hands back.
// Returns 0 or a negative FFmpeg error; `what` says which side failed.
int EncodeAndWrite(AVFormatContext* fmt, AVCodecContext* ctx, AVStream* st, AVFrame* frame,
                   AVPacket* pkt, Stage* what, std::mutex* mux = nullptr) {
    int ret = avcodec_send_frame(ctx, frame);
    if (ret < 0 && !(ret == AVERROR_EOF && !frame)) {
        *what = Stage::encoding;
        return ret;
    }
    for (;;) {
        ret = avcodec_receive_packet(ctx, pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
        if (ret < 0) {
            *what = Stage::encoding;
            return ret;
        }
        pkt->stream_index = st->index;
        // The stream's time base is read under the file's lock: a file that keeps the disc's
        // sound writes its header (which may change the time base) when the sound's first
        // frame comes, on the sound's thread.
        if (mux) {
            std::lock_guard lock(*mux);
            av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
            ret = WritePacket(fmt, pkt);  // takes the packet's data
        } else {
            av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
            ret = WritePacket(fmt, pkt);
        }
        if (ret < 0) {
            *what = Stage::writing;
            return ret;
        }
    }
}

}  // namespace

void MediaEncoder::State::StartVideoThread() {
    vthread = std::thread([this] { VideoThreadLoop(); });
}

void MediaEncoder::State::VideoThreadLoop() {
    for (;;) {
        FramePtr f;
        bool failedBefore;
        {
            std::unique_lock lk(vqMu);
            vqCv.wait(lk, [this] { return vqStop || !vq.empty(); });
            if (vq.empty()) return;
            f = std::move(vq.front());
            vq.pop_front();
            vqBusy = true;
            failedBefore = vqError != 0;
        }
        Stage what = Stage::encoding;
        const int ret = failedBefore ? 0
                                     : EncodeAndWrite(fmt.get(), vctx.get(), vst, f.get(),
                                                      vpkt.get(), &what, &mux);
        f.reset();  // lets go of a borrowed picture
        {
            std::lock_guard lk(vqMu);
            vqBusy = false;
            if (ret < 0 && !vqError) {
                vqError = ret;
                vqStage = what;
            }
        }
        vqCv.notify_all();
    }
}

int MediaEncoder::State::HandOver(FramePtr f, Stage* what) {
    {
        std::unique_lock lk(vqMu);
        vqCv.wait(lk, [this] { return vq.size() < kPendingPictures || vqError; });
        if (vqError) {
            *what = vqStage;
            return vqError;
        }
        vq.push_back(std::move(f));
    }
    vqCv.notify_all();
    return 0;
}

void MediaEncoder::State::WaitForRoom() {
    std::unique_lock lk(vqMu);
    vqCv.wait(lk, [this] { return vq.size() < kPendingPictures || vqError || vqStop; });
}

int MediaEncoder::State::DrainVideo(Stage* what) {
    std::unique_lock lk(vqMu);
    vqCv.wait(lk, [this] { return (vq.empty() && !vqBusy) || !vthread.joinable(); });
    if (vqError) *what = vqStage;
    return vqError;
}

void MediaEncoder::State::StopVideoThread() {
    if (!vthread.joinable()) return;
    {
        std::lock_guard lk(vqMu);
        vqStop = true;
    }
    vqCv.notify_all();
    vthread.join();
}

namespace {

// The encoders a profile names, found by name: null where the profile names none (or the
// stream is off). With `keepsSound` the sound is copied, and no audio encoder is looked for.
// An error text, or "".
std::string FindEncoders(const EncodingParams& p, const AVCodec*& vcodec, const AVCodec*& acodec,
                         bool keepsSound) {
    const std::string vname = FieldText(p.videoCodecName);
    const std::string aname = FieldText(p.audioCodecName);
    vcodec = acodec = nullptr;
    if (p.hasVideo && !vname.empty()) {
        vcodec = avcodec_find_encoder_by_name(vname.c_str());
        if (!vcodec || vcodec->type != AVMEDIA_TYPE_VIDEO)
            return "no video encoder named \"" + vname + "\"";
    }
    if (p.hasAudio && !aname.empty() && !keepsSound) {
        acodec = avcodec_find_encoder_by_name(aname.c_str());
        if (!acodec || acodec->type != AVMEDIA_TYPE_AUDIO)
            return "no audio encoder named \"" + aname + "\"";
    }
    if (!vcodec && !acodec && !(keepsSound && p.hasAudio))
        return "the profile names neither a video nor an audio encoder";
    return {};
}

// The parameters of the streams that will be encoded, against what any encoder could take.
std::string CheckParams(const EncodingParams& p, bool video, bool audio) {
    if (video) {
        if (p.width <= 0 || p.height <= 0 || p.width > 16384 || p.height > 16384 || p.width % 2 ||
            p.height % 2)
            return "unusable picture size " + std::to_string(p.width) + " x " +
                   std::to_string(p.height) + " (must be even, 2 to 16384)";
        if (p.frameRate <= 0 || p.frameRate > 1000000)
            return "unusable frame rate " + std::to_string(p.frameRate) + " / 1000 s";
        if (p.videoBitRate < 0) return "negative video bit rate";
    }
    if (audio) {
        if (p.sampleRate <= 0 || p.sampleRate > 768000)
            return "unusable sample rate " + std::to_string(p.sampleRate) + " Hz";
        if (p.channels <= 0 || p.channels > 8)
            return "unusable channel count " + std::to_string(p.channels);
        if (p.audioBitRate < 0) return "negative audio bit rate";
    }
    return {};
}

// The encoder's sample format: signed 16 bits when it takes them (no conversion), else its
// first.
AVSampleFormat EncoderSampleFormat(const AVCodec* acodec) {
    if (!acodec->sample_fmts) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = acodec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16) return AV_SAMPLE_FMT_S16;
    return acodec->sample_fmts[0];
}

// The channel layout of `channels` channels that the encoder takes: the default layout when it
// lists it (or lists none), else its first of that many channels. An error text, or "".
std::string EncoderLayout(const AVCodec* acodec, int channels, ChannelLayout& layout) {
    ChannelLayout wanted(channels);
    if (!acodec->ch_layouts) return layout.CopyFrom(*wanted.get()) < 0 ? "out of memory" : "";
    const AVChannelLayout* pick = nullptr;
    for (const AVChannelLayout* l = acodec->ch_layouts; l->nb_channels; ++l) {
        if (!av_channel_layout_compare(l, wanted.get())) {
            pick = l;
            break;
        }
        if (!pick && l->nb_channels == channels) pick = l;
    }
    if (!pick)
        return std::string("the audio encoder ") + acodec->name + " does not take " +
               std::to_string(channels) + " channels";
    return layout.CopyFrom(*pick) < 0 ? "out of memory" : "";
}

}  // namespace

std::string MediaEncoder::State::OpenVideo(const AVCodec* vcodec, const EncodingParams& p,
                                           int threadCount, AVRational sar, bool globalHeader) {
    const std::string vname = vcodec->name;
    width = p.width;
    height = p.height;
    const AVPixelFormat pixfmt = vcodec->pix_fmts ? vcodec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    const AVRational tb = VideoTimeBase(p.frameRate);
    // 0 lets the encoder choose for all cores: libx264, for one, runs more threads than cores
    // to hide its frame-level dependencies.
    int nthreads = std::max(0, threadCount);
    if (!HasThreads(vcodec)) nthreads = 1;

    auto makeContext = [&](int n) {
        CodecContextPtr c(avcodec_alloc_context3(vcodec));
        if (!c) return c;
        c->codec_type = AVMEDIA_TYPE_VIDEO;
        c->bit_rate = p.videoBitRate;
        c->width = p.width;
        c->height = p.height;
        c->time_base = tb;
        c->framerate = av_inv_q(tb);
        c->gop_size = std::max(1, p.frameRate / 1000);  // one key frame a second
        // MPEG-2 Main profile decoder buffer and peak rate (ISO/IEC 13818-2, Tables 8-12 and
        // 8-13): Main level 1835008 bits and 15 Mbit/s, High level 9781248 bits and 80 Mbit/s.
        // Without them a program stream declares a buffer smaller than the pictures it carries.
        if (vcodec->id == AV_CODEC_ID_MPEG2VIDEO) {
            const bool high = p.width > 720 || p.height > 576;
            c->rc_buffer_size = high ? 9781248 : 1835008;
            c->rc_max_rate = std::max<int64_t>(p.videoBitRate, high ? 80000000 : 15000000);
        }
        c->pix_fmt = pixfmt;
        c->max_b_frames = 0;
        c->sample_aspect_ratio = sar;
        c->thread_count = n;
        if (vcodec->id == AV_CODEC_ID_MJPEG) c->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        if (vcodec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
            c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return c;
    };
    vctx = makeContext(nthreads);
    if (!vctx) return "out of memory";
    int ret = avcodec_open2(vctx.get(), vcodec, nullptr);
    if (ret < 0 && nthreads != 1) {
        // Some encoders take several threads only in certain modes; one always works.
        vctx = makeContext(1);
        if (!vctx) return "out of memory";
        ret = avcodec_open2(vctx.get(), vcodec, nullptr);
    }
    if (ret < 0)
        return "the video encoder " + vname + " refuses " + std::to_string(p.width) + " x " +
               std::to_string(p.height) + " at " + std::to_string(p.frameRate / 1000.0) +
               " fps: " + AvError(ret);

    vframe.reset(av_frame_alloc());
    if (!vframe) return "out of memory";
    vframe->format = pixfmt;
    vframe->width = p.width;
    vframe->height = p.height;
    // libx264 copies each picture into its own frames as it takes it, whatever the strides and
    // alignment; other encoders may read pictures later or with aligned loads, so they get an
    // aligned copy.
    borrowPictures = pixfmt == AV_PIX_FMT_YUV420P && !std::strcmp(vcodec->name, "libx264");
    if (pixfmt != AV_PIX_FMT_YUV420P) {
        sws.reset(sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height, pixfmt,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!sws)
            return std::string("cannot convert pictures to ") + av_get_pix_fmt_name(pixfmt) +
                   " for " + vname;
    }

    vst = avformat_new_stream(fmt.get(), nullptr);
    if (!vst) return "out of memory (video stream)";
    vst->id = 0;
    vst->time_base = tb;
    vst->avg_frame_rate = av_inv_q(tb);
    vst->sample_aspect_ratio = sar;
    avcodec_parameters_from_context(vst->codecpar, vctx.get());
    CopyCodedSideData(vctx.get(), vst);
    return {};
}

std::string MediaEncoder::State::Audio::OpenAudio(const AVCodec* acodec, const EncodingParams& p,
                                                  const AVOutputFormat* ofmt, bool globalHeader) {
    const std::string aname = acodec->name;
    channels = p.channels;
    sampleRate = p.sampleRate;
    const AVSampleFormat sfmt = EncoderSampleFormat(acodec);
    if (acodec->supported_samplerates) {
        bool ok = false;
        for (const int* r = acodec->supported_samplerates; *r; ++r)
            ok |= *r == p.sampleRate;
        if (!ok)
            return "the audio encoder " + aname + " does not take " + std::to_string(p.sampleRate) +
                   " Hz";
    }
    ChannelLayout layout;
    if (std::string why = EncoderLayout(acodec, p.channels, layout); !why.empty()) return why;

    actx.reset(avcodec_alloc_context3(acodec));
    if (!actx) return "out of memory";
    AVCodecContext* c = actx.get();
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    c->bit_rate = p.audioBitRate;
    c->sample_rate = p.sampleRate;
    c->sample_fmt = sfmt;
    if (av_channel_layout_copy(&c->ch_layout, layout.get()) < 0) return "out of memory";
    c->time_base = {1, p.sampleRate};
    if (acodec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
        c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int ret = avcodec_open2(c, acodec, nullptr);
    if (ret < 0)
        return "the audio encoder " + aname + " refuses " + std::to_string(p.sampleRate) + " Hz, " +
               std::to_string(p.channels) + " channels, " + std::to_string(p.audioBitRate) +
               " bit/s: " + AvError(ret);
    frameSize = (acodec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : c->frame_size;

    if (sfmt != AV_SAMPLE_FMT_S16) {
        SwrContext* raw = nullptr;
        ret = swr_alloc_set_opts2(&raw, layout.get(), sfmt, p.sampleRate, layout.get(),
                                  AV_SAMPLE_FMT_S16, p.sampleRate, 0, nullptr);
        swr.reset(raw);
        if (ret >= 0) ret = swr_init(swr.get());
        if (ret < 0)
            return std::string("cannot convert sound to ") + av_get_sample_fmt_name(sfmt) +
                   " for " + aname;
    }
    fifo.reset(av_audio_fifo_alloc(sfmt, p.channels, std::max(frameSize, 4096)));
    aframe.reset(av_frame_alloc());
    if (!fifo || !aframe) return "out of memory";

    ast = avformat_new_stream(fmt.get(), nullptr);
    if (!ast) return "out of memory (audio stream)";
    // The encoder's start-up delay (its priming, initial_padding samples that the decoder plays
    // before the sound of the first input sample) comes out before time 0, where the container
    // states it (an edit list) or the muxer shifts every stream by it. AVI and SWF place sound
    // by its count from the file's start and say nothing of the delay, so a player would hear
    // everything that much late. There the time line's first initial_padding samples are never
    // encoded: the priming stands in for them, and the decoder plays the sound of each time at
    // that time.
    if (!std::strcmp(ofmt->name, "avi") || !std::strcmp(ofmt->name, "swf")) {
        audioLeadLeft = c->initial_padding;
        audioSent = c->initial_padding;
    }
    ast->id = 1 + index;
    ast->time_base = c->time_base;
    Name();
    avcodec_parameters_from_context(ast->codecpar, c);
    CopyCodedSideData(c, ast);
    return {};
}

std::string MediaEncoder::State::OpenFile() {
    const AVOutputFormat* ofmt = fmt->oformat;
    if (!(ofmt->flags & AVFMT_NOFILE)) {
        struct stat st;
        const bool existed = ::stat(path.c_str(), &st) == 0;
        // "file:" keeps a name with a colon from being taken for a network address.
        const int ret = avio_open(&fmt->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) return "cannot create \"" + path + "\": " + AvError(ret);
        createdFile = !existed;
    }
    if (audioCopy) {
        gate.pending = true;  // written with the sound's first frame (or without sound)
        return {};
    }
    const int ret = avformat_write_header(fmt.get(), nullptr);
    if (ret < 0) return "cannot write the header of \"" + path + "\": " + AvError(ret);
    return {};
}

bool MediaEncoder::Open(const std::string& path, const EncodingParams& p, int threads) {
    Close();
    error_.clear();
    auto fail = [&](std::string msg) {
        error_ = std::move(msg);
        return false;
    };

    const AVCodec* vcodec = nullptr;
    const AVCodec* acodec = nullptr;
    const bool keepsSound = audioCopy_ && p.hasAudio;
    if (std::string why = FindEncoders(p, vcodec, acodec, keepsSound); !why.empty())
        return fail(why);
    if (std::string why = CheckParams(p, vcodec, acodec); !why.empty()) return fail(why);

    // Container by the file name's extension.
    const AVOutputFormat* ofmt = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!ofmt) return fail("no container for the file name \"" + path + "\"");
    // A ".mpg" file is an MPEG-1 system stream (ISO/IEC 11172-1), which has no place for the
    // disc's own AC-3 or DTS: kept sound goes into an MPEG-2 program stream (ISO/IEC 13818-1),
    // private stream 1, as on the disc.
    if (keepsSound && std::string_view(ofmt->name) == "mpeg")
        if (const AVOutputFormat* ps = av_guess_format("vob", nullptr, nullptr)) ofmt = ps;
    for (const AVCodec* c : {vcodec, acodec}) {
        if (c && avformat_query_codec(ofmt, c->id, FF_COMPLIANCE_NORMAL) == 0)
            return fail(std::string("the ") + ofmt->name + " container cannot hold " + c->name);
    }

    auto s = std::make_unique<State>();
    {
        AVFormatContext* f = nullptr;
        int ret = avformat_alloc_output_context2(&f, ofmt, nullptr, path.c_str());
        if (ret < 0 || !f)
            return fail("cannot set up the " + std::string(ofmt->name) + " container");
        s->fmt.reset(f);
    }
    s->path = path;
    s->params = p;
    s->threads = threads;
    s->pkt.reset(av_packet_alloc());
    s->vpkt.reset(av_packet_alloc());
    if (!s->pkt || !s->vpkt) return fail("out of memory");
    if (p.hasAudio && (acodec || keepsSound)) {
        if (languages_.size() > 1 && !HoldsSeveralAudioStreams(ofmt->name))
            return fail(std::string("the ") + ofmt->name +
                        " container holds one sound stream, not " +
                        std::to_string(languages_.size()));
        for (size_t i = 0; i < languages_.size(); ++i) {
            auto a = std::make_unique<State::Audio>(s->fmt, s->mux, int(i), languages_[i]);
            a->pkt.reset(av_packet_alloc());
            a->copyPkt.reset(av_packet_alloc());
            if (!a->pkt || !a->copyPkt) return fail("out of memory");
            s->audio.push_back(std::move(a));
        }
    }
    s->audioCopy = keepsSound;
    s->fmt->opaque = &s->gate;
    const bool globalHeader = ofmt->flags & AVFMT_GLOBALHEADER;

    if (vcodec) {
        std::string why = s->OpenVideo(vcodec, p, threads, {sarNum_, sarDen_}, globalHeader);
        if (!why.empty()) return fail(why);
    }
    if (acodec) {
        for (const auto& a : s->audio)
            if (std::string why = a->OpenAudio(acodec, p, ofmt, globalHeader); !why.empty())
                return fail(why);
    }
    // The marks are known only as the items run, so the file gets them at Close: Matroska
    // writes its chapters at the trailer when it had none at the header, and the MP4 family
    // makes its chapter (text) track and its chapter list at the trailer.
    s->holdsChapters = chapters_ && HoldsChapterMarks(ofmt);
    if (!subtitleLanguages_.empty()) {
        if (avformat_query_codec(ofmt, AV_CODEC_ID_DVD_SUBTITLE, FF_COMPLIANCE_NORMAL) != 1)
            return fail(std::string("the ") + ofmt->name + " container cannot hold DVD subtitles");
        // The palette and frame as libavcodec's DVD subtitle decoder and the muxers read them.
        std::string extra = "size: " + std::to_string(subtitleFormat_.width) + "x" +
                            std::to_string(subtitleFormat_.height) + "\npalette: ";
        for (size_t i = 0; i < subtitleFormat_.palette.size(); ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%06x", unsigned(subtitleFormat_.palette[i] & 0xFFFFFF));
            extra += (i ? ", " : "") + std::string(hex);
        }
        extra += "\n";
        for (size_t i = 0; i < subtitleLanguages_.size(); ++i) {
            AVStream* st = avformat_new_stream(s->fmt.get(), nullptr);
            if (!st) return fail("out of memory (subtitle stream)");
            st->id = 0x20 + int(i);
            st->time_base = kFileTimeBase;
            st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
            st->codecpar->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
            st->codecpar->width = subtitleFormat_.width;
            st->codecpar->height = subtitleFormat_.height;
            st->codecpar->extradata =
                static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!st->codecpar->extradata) return fail("out of memory");
            std::memcpy(st->codecpar->extradata, extra.data(), extra.size());
            st->codecpar->extradata_size = int(extra.size());
            if (!subtitleLanguages_[i].empty())
                av_dict_set(&st->metadata, "language", subtitleLanguages_[i].c_str(), 0);
            s->sst.push_back(st);
        }
    }

    // The file itself. Everything that can be refused without touching it has been checked.
    if (std::string why = s->OpenFile(); !why.empty()) {
        const bool remove = s->createdFile;
        s.reset();  // closes the file
        if (remove) ::unlink(path.c_str());
        return fail(why);
    }
    if (s->vst) s->StartVideoThread();
    s_ = std::move(s);
    return true;
}

bool MediaEncoder::SetSampleAspect(int num, int den) {
    if (num <= 0 || den <= 0) num = den = 1;
    av_reduce(&num, &den, num, den, 65535);
    if (num == sarNum_ && den == sarDen_) return true;
    if (!s_) {
        sarNum_ = num;
        sarDen_ = den;
        return true;
    }
    // The aspect is in the header already written and, for some encoders, in every sequence
    // header: only a file with nothing in it yet can take another one.
    bool anySound = false;
    for (const auto& a : s_->audio)
        anySound |= a->audioSamples > 0;
    if (s_->videoFrames > 0 || anySound || s_->failed) return false;
    const std::string path = s_->path;
    const EncodingParams params = s_->params;
    const int threads = s_->threads;
    const bool created = s_->createdFile;
    const int oldNum = sarNum_, oldDen = sarDen_;
    s_.reset();  // the header-only file is closed unfinished and replaced below
    sarNum_ = num;
    sarDen_ = den;
    if (Open(path, params, threads)) {
        s_->createdFile = created;
        return true;
    }
    const std::string why = error_;
    sarNum_ = oldNum;
    sarDen_ = oldDen;
    if (Open(path, params, threads)) s_->createdFile = created;
    error_ = why;
    return false;
}

void MediaEncoder::SampleAspect(int* num, int* den) const {
    if (num) *num = sarNum_;
    if (den) *den = sarDen_;
}

void MediaEncoder::SetChapters(bool on) {
    chapters_ = on;
}

bool MediaEncoder::HoldsChapters() const {
    return s_ && s_->holdsChapters;
}

void MediaEncoder::AddChapter(int64_t itemTime) {
    if (!s_ || !s_->holdsChapters || itemTime < 0) return;
    State& s = *s_;
    // The item's origin on the file's time line: its first frame, or its first sample.
    const State::Audio* a = s.Track(0);
    const int64_t origin =
        s.vst ? av_rescale_q(s.itemVideoStart, s.vctx->time_base, kFileTimeBase)
        : a && a->sampleRate > 0
            ? av_rescale_q(a->itemAudioStart, AVRational{1, a->sampleRate}, kFileTimeBase)
            : 0;
    s.chapterStarts.push_back(origin + itemTime);
}

int64_t MediaEncoder::State::ItemOrigin() const {
    if (vst) return av_rescale_q(itemVideoStart, vctx->time_base, kFileTimeBase);
    if (const Audio* a = Track(0); a && a->sampleRate > 0)
        return av_rescale_q(a->itemAudioStart, AVRational{1, a->sampleRate}, kFileTimeBase);
    return 0;
}

void MediaEncoder::SetSubtitleTracks(std::vector<std::string> languages,
                                     const SubtitleFormat& format) {
    subtitleLanguages_ = std::move(languages);
    subtitleFormat_ = format;
}

int MediaEncoder::SubtitleTracks() const {
    return s_ ? int(s_->sst.size()) : 0;
}

int MediaEncoder::WriteSubtitle(const uint8_t* unit, size_t size, int64_t itemTime,
                                int64_t duration, int track) {
    if (!s_ || track < 0 || size_t(track) >= s_->sst.size()) {
        error_ = "the output has no subtitle stream " + std::to_string(track + 1);
        return -1;
    }
    State& s = *s_;
    std::lock_guard fileLock(s.mux);
    if (s.failed) return -1;
    if (!unit || size == 0 || size > 65536) {
        error_ = "an empty or oversized subpicture unit";
        return -1;
    }
    if (itemTime < 0) return 0;
    AVStream* st = s.sst[size_t(track)];
    PacketPtr p(av_packet_alloc());
    if (!p || av_new_packet(p.get(), int(size)) < 0) {
        error_ = "out of memory";
        return -1;
    }
    std::memcpy(p->data, unit, size);
    p->pts = p->dts = s.ItemOrigin() + itemTime;
    p->duration = duration > 0 ? duration : 0;
    p->stream_index = st->index;
    p->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(p.get(), kFileTimeBase, st->time_base);
    if (const int ret = WritePacket(s.fmt.get(), p.get()); ret < 0) {
        s.failed = true;
        error_ = "writing \"" + s.path + "\" failed: " + AvError(ret);
        return -1;
    }
    return 0;
}

int64_t MediaEncoder::State::EndTime() const {
    int64_t end = 0;
    if (vst) end = av_rescale_q(videoFrames, vctx->time_base, kFileTimeBase);
    for (const auto& a : audio)
        if (a->ast)
            end = std::max(
                end, av_rescale_q(a->audioSamples, AVRational{1, a->sampleRate}, kFileTimeBase));
    return end;
}

int MediaEncoder::State::WriteChapters() {
    const int64_t end = EndTime();
    std::vector<int64_t> starts = {0};
    for (int64_t t : chapterStarts)
        if (t < end || end == 0) starts.push_back(t);
    std::sort(starts.begin(), starts.end());
    // Marks closer than a millisecond are one mark.
    starts.erase(std::unique(starts.begin(), starts.end(),
                             [](int64_t a, int64_t b) { return b - a < 10000; }),
                 starts.end());
    // One chapter spanning the whole file says nothing: such a file gets no chapter list (and
    // an MP4 no chapter track).
    if (starts.size() < 2) starts.clear();

    AVFormatContext* f = fmt.get();
    for (unsigned i = 0; i < f->nb_chapters; ++i) {
        av_dict_free(&f->chapters[i]->metadata);
        av_freep(&f->chapters[i]);
    }
    av_freep(&f->chapters);
    f->nb_chapters = 0;
    f->chapters = static_cast<AVChapter**>(av_calloc(starts.size(), sizeof(AVChapter*)));
    if (!f->chapters) return AVERROR(ENOMEM);
    for (size_t i = 0; i < starts.size(); ++i) {
        AVChapter* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!ch) return AVERROR(ENOMEM);
        f->chapters[f->nb_chapters++] = ch;
        ch->id = int64_t(i) + 1;
        ch->time_base = kFileTimeBase;
        ch->start = starts[i];
        ch->end = i + 1 < starts.size() ? starts[i + 1] : std::max(end, starts[i]);
        const std::string title = "Chapter " + std::to_string(i + 1);
        if (av_dict_set(&ch->metadata, "title", title.c_str(), 0) < 0) return AVERROR(ENOMEM);
    }
    return 0;
}

void MediaEncoder::BeginItem() {
    if (!s_) return;
    State& s = *s_;
    if (s.vst) {
        int64_t start = s.videoFrames;
        const AVRational tb = s.vctx->time_base;
        // First frame boundary at or after the end of every sound stream.
        for (const auto& a : s.audio)
            if (a->ast)
                start =
                    std::max(start, av_rescale_rnd(a->audioSamples, tb.den,
                                                   int64_t(tb.num) * a->sampleRate, AV_ROUND_UP));
        s.itemVideoStart = start;
        for (const auto& a : s.audio)
            if (a->ast)
                a->itemAudioStart =
                    std::max(a->audioSamples, av_rescale_rnd(start, int64_t(tb.num) * a->sampleRate,
                                                             tb.den, AV_ROUND_NEAR_INF));
    } else {
        // Sound alone: every stream goes on from the latest end of them.
        int64_t end = 0;  // 100-ns units
        for (const auto& a : s.audio)
            if (a->ast)
                end = std::max(end, av_rescale_q(a->audioSamples, AVRational{1, a->sampleRate},
                                                 kFileTimeBase));
        for (const auto& a : s.audio)
            a->itemAudioStart =
                a->ast && s.audio.size() > 1
                    ? std::max(a->audioSamples,
                               av_rescale_rnd(end, a->sampleRate, 10000000, AV_ROUND_UP))
                    : a->audioSamples;
    }
    for (const auto& a : s.audio) {
        a->itemAudioPlaced = false;
        a->audioCut = 0;
    }
}

namespace {

// Loads a Y, V, U picture into `frame` (the encoder's pixel format), converting if needed.
void LoadPicture(AVFrame* frame, SwsContext* sws, const uint8_t* pic, int w, int h) {
    const int cw = w / 2, ch = h / 2;
    const uint8_t* y = pic;
    const uint8_t* v = pic + size_t(w) * h;
    const uint8_t* u = v + size_t(cw) * ch;
    if (sws) {
        const uint8_t* src[4] = {y, u, v, nullptr};
        const int stride[4] = {w, cw, cw, 0};
        sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
        return;
    }
    av_image_copy_plane(frame->data[0], frame->linesize[0], y, w, w, h);
    av_image_copy_plane(frame->data[1], frame->linesize[1], u, cw, cw, ch);
    av_image_copy_plane(frame->data[2], frame->linesize[2], v, cw, cw, ch);
}

// Points `frame` at a Y, V, U picture that `owner` keeps alive, read-only; the frame's buffer
// holds the owner until the frame (and every reference the encoder took) lets go.
bool BorrowPicture(AVFrame* frame, const uint8_t* pic, int w, int h,
                   std::shared_ptr<const void> owner) {
    const int cw = w / 2, ch = h / 2;
    const int format = frame->format;
    av_frame_unref(frame);
    frame->format = format;
    frame->width = w;
    frame->height = h;
    auto held = std::make_unique<std::shared_ptr<const void>>(std::move(owner));
    auto release = [](void* opaque, uint8_t*) {
        std::unique_ptr<std::shared_ptr<const void>>(
            static_cast<std::shared_ptr<const void>*>(opaque));
    };
    const size_t bytes = size_t(w) * h + 2 * size_t(cw) * ch;
    frame->buf[0] = av_buffer_create(const_cast<uint8_t*>(pic), bytes, release, held.get(),
                                     AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) return false;
    held.release();  // the buffer owns it now
    uint8_t* y = const_cast<uint8_t*>(pic);
    uint8_t* v = y + size_t(w) * h;
    uint8_t* u = v + size_t(cw) * ch;
    frame->data[0] = y;
    frame->data[1] = u;
    frame->data[2] = v;
    frame->linesize[0] = w;
    frame->linesize[1] = cw;
    frame->linesize[2] = cw;
    return true;
}

}  // namespace

int MediaEncoder::WriteVideo(const uint8_t* picture, size_t size,
                             std::shared_ptr<const void> owner) {
    if (!s_ || !s_->vst) {
        error_ = "the output has no video stream";
        return -1;
    }
    State& s = *s_;
    if (s.failed) return -1;
    if (!picture || size < PictureBytes()) {
        error_ = "a picture of " + std::to_string(size) + " bytes is too short for " +
                 std::to_string(s.width) + " x " + std::to_string(s.height) + " (" +
                 std::to_string(PictureBytes()) + " bytes)";
        return -1;
    }
    Stage what = Stage::encoding;
    auto sendFrame = [&]() {
        s.vframe->pts = s.videoFrames;
        int ret = AVERROR(ENOMEM);
        if (FramePtr f{av_frame_clone(s.vframe.get())}) ret = s.HandOver(std::move(f), &what);
        if (ret < 0) {
            s.failed = true;
            error_ = what == Stage::writing ? "writing \"" + s.path + "\" failed: " + AvError(ret)
                                            : "the video encoder failed: " + AvError(ret);
            return false;
        }
        ++s.videoFrames;
        return true;
    };
    // A gap before the item's start (a merged run whose previous item's sound outlasted its
    // picture) is filled with the last picture, or black before any.
    if (s.videoFrames < s.itemVideoStart) {
        if (!s.havePicture) {
            std::vector<uint8_t> black(PictureBytes(), 128);
            std::fill_n(black.begin(), size_t(s.width) * s.height, 16);
            if (av_frame_get_buffer(s.vframe.get(), 0) < 0) {
                error_ = "out of memory";
                return -1;
            }
            LoadPicture(s.vframe.get(), s.sws.get(), black.data(), s.width, s.height);
            s.havePicture = true;
        }
        while (s.videoFrames < s.itemVideoStart)
            if (!sendFrame()) return -1;
    }
    if (owner && s.borrowPictures) {
        if (!BorrowPicture(s.vframe.get(), picture, s.width, s.height, std::move(owner))) {
            error_ = "out of memory";
            return -1;
        }
        s.havePicture = true;
        return sendFrame() ? 0 : -1;
    }
    // The encoder may still hold the last frame's buffers (or they are a borrowed picture);
    // then take fresh ones.
    if (!s.vframe->buf[0] || !av_frame_is_writable(s.vframe.get())) {
        av_frame_unref(s.vframe.get());
        s.vframe->format = s.vctx->pix_fmt;
        s.vframe->width = s.width;
        s.vframe->height = s.height;
        if (av_frame_get_buffer(s.vframe.get(), 0) < 0) {
            error_ = "out of memory";
            return -1;
        }
    }
    LoadPicture(s.vframe.get(), s.sws.get(), picture, s.width, s.height);
    s.havePicture = true;
    return sendFrame() ? 0 : -1;
}

void MediaEncoder::WaitForVideoRoom() {
    if (s_ && s_->vst) s_->WaitForRoom();  // the thread runs from Open on
}

int MediaEncoder::State::Audio::SendAudio(int n, Stage* what) {
    AVFrame* frame = aframe.get();
    AVCodecContext* c = actx.get();
    av_frame_unref(frame);
    frame->nb_samples = n;
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    int ret = av_frame_get_buffer(frame, 0);
    if (ret < 0) {
        *what = Stage::encoding;
        return ret;
    }
    if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), n) != n) {
        *what = Stage::encoding;
        return AVERROR_BUG;
    }
    frame->pts = audioSent;
    audioSent += n;
    return EncodeAndWrite(fmt.get(), c, ast, frame, pkt.get(), what, &mux);
}

int MediaEncoder::State::Audio::SilenceUntil(int64_t end, Stage* what) {
    while (end > audioSamples) {
        int ret = Queue(nullptr, std::min<int64_t>(end - audioSamples, 65536));
        if (ret < 0) {
            *what = Stage::encoding;
            return ret;
        }
        if ((ret = EncodeQueued(what)) < 0) return ret;
    }
    return 0;
}

int MediaEncoder::State::Audio::EncodeQueued(Stage* what) {
    for (;;) {
        const int avail = av_audio_fifo_size(fifo.get());
        const int take = frameSize ? frameSize : avail;
        if (avail == 0 || avail < take) return 0;
        int ret = SendAudio(take, what);
        if (ret < 0) return ret;
    }
}

int MediaEncoder::WriteAudio(const uint8_t* pcm, size_t bytes, int64_t itemTime, int track) {
    if (!s_ || !s_->Track(track) || !s_->Track(track)->ast) {
        error_ = track == 0 ? "the output has no audio stream"
                            : "the output has no audio stream " + std::to_string(track + 1);
        return -1;
    }
    State& s = *s_;
    State::Audio& a = *s.Track(track);
    // The sound is encoded outside the file's lock, which the video thread takes for each of
    // its packets: only the writes wait for each other, not the pictures for the sound.
    if (s.failed) return -1;
    if (!pcm && bytes) {
        error_ = "no sound data";
        return -1;
    }
    const size_t bytesPerSample = size_t(2) * a.channels;
    Stage what = Stage::encoding;
    auto failWith = [&](int ret) {
        s.failed = true;
        error_ = what == Stage::writing ? "writing \"" + s.path + "\" failed: " + AvError(ret)
                                        : "the audio encoder failed: " + AvError(ret);
        return -1;
    };
    // Whole samples only; a partial sample waits for the rest.
    std::vector<uint8_t> joined;
    if (!a.carry.empty()) {
        joined = a.carry;
        joined.insert(joined.end(), pcm, pcm + bytes);
        a.carry.clear();
        pcm = joined.data();
        bytes = joined.size();
    }
    int64_t n = int64_t(bytes / bytesPerSample);
    if (bytes % bytesPerSample) a.carry.assign(pcm + n * bytesPerSample, pcm + bytes);

    // The item's first sound lands at its own time: silence before it, or the part before the
    // range start dropped. Later sound is placed again wherever its time strays from the end of
    // the sound before it by more than kAudioSlackMs: a gap in the disc's sound (a title passing
    // into a cell recorded apart, whose sound ends short of its pictures; a damaged stretch) is
    // filled with silence and an overlap is dropped, so that the sound keeps with the pictures
    // through the whole item instead of running early by every gap.
    if (n > 0 && (!a.itemAudioPlaced || itemTime != kNoTime)) {
        int64_t target = std::max(a.audioSamples, a.itemAudioStart);
        if (itemTime != kNoTime)
            target = a.itemAudioStart +
                     av_rescale_rnd(itemTime, a.sampleRate, 10000000, AV_ROUND_NEAR_INF);
        const int64_t landing = a.audioSamples - a.audioCut;  // where this sound would go
        const int64_t slack = int64_t(a.sampleRate) * kAudioSlackMs / 1000;
        if (!a.itemAudioPlaced || std::abs(target - landing) > slack) {
            a.itemAudioPlaced = true;
            a.audioCut = 0;
            if (target > a.audioSamples) {
                if (int ret = a.SilenceUntil(target, &what); ret < 0) return failWith(ret);
            } else {
                a.audioCut = a.audioSamples - target;
            }
        }
    }
    if (a.audioCut > 0) {
        const int64_t drop = std::min(a.audioCut, n);
        a.audioCut -= drop;
        pcm += drop * bytesPerSample;
        n -= drop;
    }
    if (int ret = a.Queue(pcm, n); ret < 0) {
        what = Stage::encoding;
        return failWith(ret);
    }

    if (int ret = a.EncodeQueued(&what); ret < 0) return failWith(ret);
    return 0;
}

bool MediaEncoder::Close() {
    if (!s_) return true;
    State& s = *s_;
    Stage what = Stage::encoding;
    auto note = [&](int ret, const char* stage) {
        if (ret >= 0 || s.failed) return;
        s.failed = true;
        error_ = what == Stage::writing || !stage
                     ? "writing \"" + s.path + "\" failed: " + AvError(ret)
                     : std::string(stage) + " failed: " + AvError(ret);
    };
    note(s.DrainVideo(&what), "the video encoder");
    s.StopVideoThread();

    // A file still waiting for its copied sound goes out without it. Without any stream (no
    // sound came for a sound-only file) it gets neither header nor trailer.
    bool headerWritten = true;
    if (s.gate.pending) {
        if (s.fmt->nb_streams == 0) {
            s.gate.pending = false;
            headerWritten = false;
        } else {
            const int ret = s.gate.Open(s.fmt.get());
            headerWritten = ret >= 0;
            what = Stage::writing;
            note(ret, nullptr);
        }
    }

    // Copied coded frames need no draining: only an encoder's (or copied PCM's) sound does.
    for (const auto& track : s.audio) {
        State::Audio& a = *track;
        if (s.failed || !a.ast || !a.actx) continue;
        // The last partial frame: as it is when the encoder takes a short last frame, otherwise
        // padded with silence.
        AVCodecContext* c = a.actx.get();
        // Both streams end together: sound that stops before the picture is filled with
        // silence (a DV frame without its sound would be dropped by the muxer).
        if (s.vst && s.videoFrames > 0) {
            const AVRational tb = s.vctx->time_base;
            const int64_t end = av_rescale_rnd(s.videoFrames, int64_t(tb.num) * a.sampleRate,
                                               tb.den, AV_ROUND_NEAR_INF);
            note(a.SilenceUntil(end, &what), "the audio encoder");
        }
        // An encoder that hands out no delayed frames but whose decoder starts late (its
        // initial padding) would lose that much of the end: give it that much silence more.
        if (!(c->codec->capabilities & AV_CODEC_CAP_DELAY) && c->initial_padding > 0 &&
            a.audioSamples > 0)
            a.Queue(nullptr, c->initial_padding);
        int left = av_audio_fifo_size(a.fifo.get());
        if (left > 0 && a.frameSize && left % a.frameSize &&
            !(c->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            a.Queue(nullptr, a.frameSize - left % a.frameSize);
            left = av_audio_fifo_size(a.fifo.get());
        }
        while (left > 0 && !s.failed) {
            const int take = a.frameSize ? std::min(left, a.frameSize) : left;
            note(a.SendAudio(take, &what), "the audio encoder");
            left = av_audio_fifo_size(a.fifo.get());
        }
        if (!s.failed)
            note(EncodeAndWrite(s.fmt.get(), c, a.ast, nullptr, a.pkt.get(), &what),
                 "the audio encoder");
    }
    if (!s.failed && s.vst)
        note(EncodeAndWrite(s.fmt.get(), s.vctx.get(), s.vst, nullptr, s.pkt.get(), &what),
             "the video encoder");

    if (!s.failed && s.holdsChapters) note(s.WriteChapters(), "writing the chapters");
    what = Stage::writing;
    int ret = headerWritten ? av_write_trailer(s.fmt.get()) : 0;
    note(ret, nullptr);
    if (s.fmt->pb && !(s.fmt->oformat->flags & AVFMT_NOFILE)) {
        avio_flush(s.fmt->pb);
        note(s.fmt->pb->error, nullptr);
        note(avio_closep(&s.fmt->pb), nullptr);
    }
    const bool ok = !s.failed;
    s_.reset();
    return ok;
}

// ---- Sound kept as the disc has it ----------------------------------------------------------

namespace {

int WritePacket(AVFormatContext* fmt, AVPacket* pkt) {
    auto* gate = static_cast<PacketGate*>(fmt->opaque);
    if (gate && gate->pending) {
        if (gate->held.size() < MediaEncoder::kHeldPackets) {
            PacketPtr held(av_packet_alloc());
            if (!held) return AVERROR(ENOMEM);
            av_packet_move_ref(held.get(), pkt);
            const AVRational tb = fmt->streams[held->stream_index]->time_base;
            gate->held.push_back({std::move(held), tb});
            return 0;
        }
        // The sound has not come in all this time: the file goes on without it.
        gate->gaveUp = true;
        if (int ret = gate->Open(fmt); ret < 0) return ret;
    }
    return av_interleaved_write_frame(fmt, pkt);
}

}  // namespace

void MediaEncoder::SetAudioCopy(bool on) {
    audioCopy_ = on;
}

bool MediaEncoder::CopiesAudio() const {
    return s_ && s_->audioCopy;
}

std::string MediaEncoder::State::Audio::DescribeCopied(const zv::CodedFrame& f, bool* unreadable) {
    *unreadable = false;
    const AVCodecID id = AVCodecID(f.codecId);
    const AVOutputFormat* ofmt = fmt->oformat;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    const std::string name = desc ? desc->name : "unknown";
    // DTS in MP4 needs no relaxed compliance with this FFmpeg (the MP4 muxer writes it as an
    // MPEG-4 object type of its own at the normal level). A container without a codec list
    // (the program stream) answers neither yes nor no: its muxer says at the header.
    if (avformat_query_codec(ofmt, id, FF_COMPLIANCE_NORMAL) == 0)
        return std::string("the ") + ofmt->name + " container cannot hold " + name +
               " sound as it is";
    // The coding's own decoder reads the frame once: channel layout, rate and bit rate as the
    // stream really has them.
    const AVCodec* dec = avcodec_find_decoder(id);
    if (!dec) return "no decoder to describe " + name + " sound";
    CodecContextPtr c(avcodec_alloc_context3(dec));
    FramePtr frame(av_frame_alloc());
    PacketPtr p(av_packet_alloc());
    if (!c || !frame || !p || av_new_packet(p.get(), int(f.size)) < 0) return "out of memory";
    std::memcpy(p->data, f.data, f.size);
    int ret = avcodec_open2(c.get(), dec, nullptr);
    if (ret >= 0) ret = avcodec_send_packet(c.get(), p.get());
    if (ret >= 0) ret = avcodec_receive_frame(c.get(), frame.get());
    if (ret < 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
        *unreadable = true;
        return "the first " + name + " frames of the disc's sound cannot be read";
    }
    ast = avformat_new_stream(fmt.get(), nullptr);
    if (!ast) return "out of memory (audio stream)";
    AVCodecParameters* par = ast->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = id;
    par->sample_rate = frame->sample_rate;
    if (av_channel_layout_copy(&par->ch_layout, &frame->ch_layout) < 0) return "out of memory";
    par->bit_rate = c->bit_rate;
    par->frame_size = f.samples;
    ast->id = 1 + index;
    ast->time_base = {1, frame->sample_rate};
    Name();
    sampleRate = frame->sample_rate;
    channels = frame->ch_layout.nb_channels;
    copiedCodec = id;
    return {};
}

bool MediaEncoder::SetCopiedPcm(int rate, int channels, int track) {
    if (!s_ || !s_->audioCopy || !s_->Track(track)) {
        error_ = "the output keeps no copied sound";
        return false;
    }
    State& s = *s_;
    State::Audio& a = *s.Track(track);
    std::lock_guard fileLock(s.mux);
    if (a.ast) {
        if (a.actx && a.sampleRate == rate && a.channels == channels) return true;
        error_ = "this item's sound (PCM " + std::to_string(rate) + " Hz, " +
                 std::to_string(channels) +
                 " channels) differs from the file's: one file keeps "
                 "one kind of sound";
        s.failed = true;
        return false;
    }
    if (!s.gate.pending) {
        error_ = "the file was written without sound before the sound came";
        s.failed = true;
        return false;
    }
    // 16-bit samples as they come, in the byte order every one of these containers takes.
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    const AVOutputFormat* ofmt = s.fmt->oformat;
    std::string why;
    if (!pcm || avformat_query_codec(ofmt, AV_CODEC_ID_PCM_S16LE, FF_COMPLIANCE_NORMAL) == 0) {
        why = std::string("the ") + ofmt->name + " container cannot hold PCM sound";
    } else {
        EncodingParams p = s.params;
        p.sampleRate = rate;
        p.channels = channels;
        p.audioBitRate = 0;
        why = CheckParams(p, false, true);
        if (why.empty()) why = a.OpenAudio(pcm, p, ofmt, ofmt->flags & AVFMT_GLOBALHEADER);
    }
    if (why.empty() && s.AllTracksSettled()) {
        if (int ret = s.gate.Open(s.fmt.get()); ret < 0)
            why = "cannot write the header of \"" + s.path + "\": " + AvError(ret);
    }
    if (!why.empty()) {
        error_ = why;
        s.failed = true;
        return false;
    }
    return true;
}

int MediaEncoder::WriteAudioFrame(const zv::CodedFrame& f, int64_t itemTime, int track) {
    if (!s_ || !s_->audioCopy || !s_->Track(track)) {
        error_ = "the output keeps no copied sound";
        return -1;
    }
    State& s = *s_;
    State::Audio& a = *s.Track(track);
    std::lock_guard fileLock(s.mux);
    if (s.failed) return -1;
    if (!f.data || f.size == 0 || f.size > size_t(INT32_MAX) || f.samples <= 0 ||
        f.sampleRate <= 0) {
        error_ = "an empty sound frame";
        return -1;
    }
    auto fail = [&](std::string why) {
        error_ = std::move(why);
        s.failed = true;
        return -1;
    };
    if (!a.ast) {
        if (!s.gate.pending)
            return fail("the file was written without sound: the sound came more than " +
                        std::to_string(kHeldPackets) + " pictures after the first picture");
        bool unreadable = false;
        std::string why = a.DescribeCopied(f, &unreadable);
        // A damaged first frame is passed over; the next ones tell the same.
        if (unreadable && ++a.unreadableFrames < 50) return 0;
        if (!why.empty()) return fail(why);
        if (!s.AllTracksSettled()) {
            // The header waits for every track's description; the frame waits with it.
        } else if (int ret = s.gate.Open(s.fmt.get()); ret < 0)
            return fail("cannot write the header of \"" + s.path + "\": " + AvError(ret));
    } else if (f.codecId != a.copiedCodec || f.sampleRate != a.sampleRate ||
               (f.channels > 0 && f.channels != a.channels)) {
        const AVCodecDescriptor* d = avcodec_descriptor_get(AVCodecID(f.codecId));
        return fail("this item's sound (" + std::string(d ? d->name : "unknown") + ", " +
                    std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.channels) +
                    " channels) differs from the file's: one file keeps one kind of sound");
    }

    // Its own time on the file's time line; never over the frame before it (a frame that
    // overlaps an item's origin, or a joint of a merged run, may come a little early).
    int64_t pts =
        a.itemAudioStart + av_rescale_rnd(itemTime, a.sampleRate, 10000000, AV_ROUND_NEAR_INF);
    if (a.copiedAny) {
        // A stretch without sound inside the file (a merge joint after a picture that outlasted
        // its sound, a gap on the disc) is filled with silent frames: the MP4 family, and many
        // players of the others, play sound frames back to back, and everything after a gap
        // would sound that much early. The frame after it lands within half a frame of its time.
        const int64_t frames = (pts - a.audioSamples + f.samples / 2) / f.samples;
        if (frames > 0 && a.MakeSilentFrame(f.samples)) {
            for (int64_t i = 0; i < frames; ++i)
                if (int ret = a.WriteCopied(a.silentFrame.data(), a.silentFrame.size(), f.samples,
                                            a.audioSamples);
                    ret < 0)
                    return fail("writing \"" + s.path + "\" failed: " + AvError(ret));
        }
        pts = std::max(pts, a.audioSamples);
    }
    if (int ret = a.WriteCopied(f.data, f.size, f.samples, pts); ret < 0)
        return fail("writing \"" + s.path + "\" failed: " + AvError(ret));
    a.copiedAny = true;
    a.itemAudioPlaced = true;
    return 0;
}

void MediaEncoder::State::Audio::Name() {
    if (ast && !language.empty()) av_dict_set(&ast->metadata, "language", language.c_str(), 0);
}

int MediaEncoder::State::Audio::WriteCopied(const uint8_t* data, size_t size, int samples,
                                            int64_t pts) {
    AVPacket* p = copyPkt.get();
    if (av_new_packet(p, int(size)) < 0) return AVERROR(ENOMEM);
    std::memcpy(p->data, data, size);
    p->pts = p->dts = pts;
    p->duration = samples;
    p->stream_index = ast->index;
    p->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(p, AVRational{1, sampleRate}, ast->time_base);
    const int ret = WritePacket(fmt.get(), p);
    av_packet_unref(p);
    if (ret >= 0) audioSamples = pts + samples;
    return ret;
}

bool MediaEncoder::State::Audio::MakeSilentFrame(int samples) {
    if (silentTried) return !silentFrame.empty();
    silentTried = true;
    const AVCodec* enc = avcodec_find_encoder(AVCodecID(copiedCodec));
    if (!enc || !ast) return false;
    auto open = [&](int64_t bitRate) {
        CodecContextPtr c(avcodec_alloc_context3(enc));
        if (!c) return c;
        c->sample_rate = sampleRate;
        c->time_base = {1, sampleRate};
        c->bit_rate = bitRate;
        c->sample_fmt = enc->sample_fmts ? enc->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        // The DTS encoder is marked experimental; a frame of silence is all it makes here.
        c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        if (av_channel_layout_copy(&c->ch_layout, &ast->codecpar->ch_layout) < 0 ||
            avcodec_open2(c.get(), enc, nullptr) < 0)
            c.reset();
        return c;
    };
    // The stream's own bit rate keeps the frames' size and header as the copied ones have them.
    CodecContextPtr c = open(ast->codecpar->bit_rate);
    if (!c) c = open(0);
    if (!c || c->frame_size != samples) return false;
    FramePtr frame(av_frame_alloc());
    PacketPtr p(av_packet_alloc());
    if (!frame || !p) return false;
    frame->nb_samples = samples;
    frame->format = c->sample_fmt;
    frame->sample_rate = sampleRate;
    if (av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0)
        return false;
    av_samples_set_silence(frame->extended_data, 0, samples, c->ch_layout.nb_channels,
                           c->sample_fmt);
    // The encoder's start-up delay holds the first packets back; any frame after it is silence.
    for (int i = 0; i < 8 && silentFrame.empty(); ++i) {
        frame->pts = int64_t(i) * samples;
        if (avcodec_send_frame(c.get(), frame.get()) < 0) return false;
        while (avcodec_receive_packet(c.get(), p.get()) >= 0) {
            if (i >= 2) silentFrame.assign(p->data, p->data + p->size);
            av_packet_unref(p.get());
        }
    }
    return !silentFrame.empty();
}

void MediaEncoder::EndAudioWait(int track) {
    if (!s_ || !s_->audioCopy || !s_->Track(track)) return;
    State& s = *s_;
    std::lock_guard fileLock(s.mux);
    State::Audio& a = *s.Track(track);
    if (a.ast || !s.gate.pending) return;
    a.ended = true;
    if (!s.AllTracksSettled()) return;   // another track's sound is still awaited
    if (s.fmt->nb_streams == 0) return;  // nothing to write yet: Close decides
    if (int ret = s.gate.Open(s.fmt.get()); ret < 0) {
        s.failed = true;
        error_ = "cannot write the header of \"" + s.path + "\": " + AvError(ret);
    }
}
