// MediaEncoder: writes one output media file from raw 4:2:0 pictures (Y, V, U planes) and
// interleaved signed 16-bit PCM, with the encoders named by the output profile and the container
// chosen by the output file's extension.
//
// Time line. The file has one time line per stream, both starting at 0. Video frames follow
// each other at the profile's frame period (one WriteVideo call = one frame). Audio is placed
// sample by sample; the first audio of an item is placed at its own time relative to the item's
// origin (its time zero, which the caller shares with the pictures: silence before it, or the
// part before the origin cut off), and the rest follows byte for byte. BeginItem() starts a new
// item in a run that merges several items into one file: both streams go on from the later of
// the two stream ends, so that a joint never shifts sound against picture. Sound is decoded on
// its time line in every container, the sound encoder's start-up delay included.
//
// Sound kept as the disc has it (SetAudioCopy): AC-3, DTS and MPEG audio frames go into the file
// unchanged, each at its own time relative to the item's origin (never overlapping the frame
// before it); LPCM is written as PCM of its own rate and channel count. The file's header waits
// for the first sound, which describes the sound stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encode/audioframer.h"
#include "profiles/profilesettings.h"

class MediaEncoder {
  public:
    // An audio time that the caller does not know.
    static constexpr int64_t kNoTime = INT64_MIN;

    MediaEncoder();
    ~MediaEncoder();  // closes an open file
    MediaEncoder(const MediaEncoder&) = delete;
    MediaEncoder& operator=(const MediaEncoder&) = delete;

    // Creates (or replaces) the file at `path` and writes its header. `threads` is the video
    // encoder's thread count, 0 to let the encoder choose for every core. Returns false, with
    // LastError() set, when an encoder, the container, the parameters or the file are unusable; no
    // file is left behind then unless it existed before.
    bool Open(const std::string& path, const EncodingParams& params, int threads = 0);

    // The shape of the pictures' pixels, width num : height den, written into the video stream
    // and the container (1:1 until set). Open takes the one last set. On an open file that has
    // received no picture or sound yet, the file is made anew with the new aspect; once data
    // are in, the file keeps its own and this returns false. False too, the file staying as
    // it was, when the encoder refuses the aspect (LastError() says why). Non-positive numbers
    // mean 1:1.
    bool SetSampleAspect(int num, int den);
    // The sample aspect of the open file's pictures (of the next Open when closed).
    void SampleAspect(int* num, int* den) const;

    // Writes the trailer and closes the file, after draining every frame and sample the encoders
    // still hold. Returns false when anything written to this file failed (LastError() tells
    // what). Harmless when closed.
    bool Close();

    // The next data begin a new item of a merged run (see above). Idempotent until data arrive.
    void BeginItem();

    // Chapter marks, for the containers that hold them (MP4, M4V, MOV, MKV): on (the default)
    // or off. Open takes the one last set.
    void SetChapters(bool on);
    // Whether the open file takes chapter marks.
    bool HoldsChapters() const;
    // A chapter begins `itemTime` (100-ns units) after the current item's origin. The marks of
    // every item go into the file at Close, each lasting until the next (the last until the
    // file's end); marks at or past the end are dropped, and a file with marks always has one at
    // its start. A file whose only chapter would span all of it gets none. Ignored when the file
    // takes no chapter marks.
    void AddChapter(int64_t itemTime);

    // The sound streams of the next Open: one per entry, in this order, each named by its
    // language (ISO 639-2, or empty for none). One stream without a language by default; an
    // empty list means one. Every call that takes a `track` writes that stream (0 is the
    // first); each has its own time line on the item's shared origin. Open refuses several
    // in a container that holds one sound stream (MediaEncoder::HoldsSeveralAudioStreams).
    void SetAudioTracks(std::vector<std::string> languages);
    // The number of sound streams the open file has (or will have, keeping the disc's sound).
    int AudioTracks() const;
    // Whether a container (by its FFmpeg short name, e.g. "matroska") holds several sound
    // streams.
    static bool HoldsSeveralAudioStreams(const char* containerName);

    // Subtitle streams of the next Open: DVD subpicture units as the disc has them (codec
    // dvd_subtitle), one stream per language given (ISO 639-2, or empty), after the sound
    // streams. The subpictures' frame and the title's 16 colours (0xRRGGBB) go into every
    // stream's description ("size: 720x576", "palette: ..."), as decoders of such streams read
    // them. None by default. Open refuses them in a container that holds no such stream (MKV
    // and MP4 do).
    struct SubtitleFormat {
        int width = 720, height = 576;
        std::array<uint32_t, 16> palette{};
    };
    void SetSubtitleTracks(std::vector<std::string> languages, const SubtitleFormat& format);
    int SubtitleTracks() const;
    // One whole subpicture unit of subtitle stream `track`, stamped `itemTime` after the
    // current item's origin (100-ns units) and shown for `duration` from there (its own
    // commands' stop time; 0 or less when they give none). A unit stamped before the origin is
    // left out. 0, or -1 (LastError()) when the file has no such stream or writing failed.
    int WriteSubtitle(const uint8_t* unit, size_t size, int64_t itemTime, int64_t duration,
                      int track);

    // Sound kept as the disc has it, for the next Open (off by default): the profile's audio
    // encoder, rate, channels and bit rate are not used. The sound stream is described by the
    // first sound of the file: a coded frame (WriteAudioFrame: AC-3, DTS, MPEG audio) or the
    // PCM format of a copied LPCM track (SetCopiedPcm, then WriteAudio). Until then the header
    // waits and the pictures' packets are held (at most kHeldPackets; after that, or after
    // EndAudioWait, the file is written without sound).
    void SetAudioCopy(bool on);
    // Whether the open file keeps the disc's sound as it is.
    bool CopiesAudio() const;
    static constexpr size_t kHeldPackets = 600;
    // The copied PCM's format: makes the file's sound stream (16-bit PCM at this rate and channel
    // count) unless it has one; false (LastError() says why) when the container cannot hold it,
    // the file's sound stream has another format, or the file goes on without sound.
    bool SetCopiedPcm(int sampleRate, int channels, int track = 0);
    // One coded frame that starts `itemTime` (100-ns units, negative for a frame that begins
    // before the origin) after the current item's origin. It lands at that time, or right after
    // the file's previous frame when it would overlap it. Returns 0, or -1 (LastError()) when
    // the frame is of another coding, rate or channel count than the file's sound stream, the
    // container cannot hold it, or writing failed. A first frame that cannot be read is skipped.
    int WriteAudioFrame(const zv::CodedFrame& frame, int64_t itemTime, int track = 0);
    // No sound will come for this track of the file (the item has no such sound track): once
    // no other track is awaited, the header goes out without the streams not described.
    void EndAudioWait(int track = 0);

    // One picture of width x height: the Y plane, then V, then U, tightly packed. `size` must be
    // at least width * height * 3 / 2. Returns 0 when the frame was taken (the encoder may hand
    // out its packet later), -1 on failure. With an `owner` that keeps `picture` alive, an
    // encoder that takes pictures as they lie is given it without a copy; the encoder then
    // keeps the owner until the picture is encoded and, for the last one (to repeat it into a
    // gap), until the next picture or Close: at most kMaxPictureOwners at a time. Pictures are
    // encoded on the encoder's own thread, at most kPendingPictures waiting; a failure there is
    // reported by a later WriteVideo or by Close.
    int WriteVideo(const uint8_t* picture, size_t size, std::shared_ptr<const void> owner = {});
    // The decoder's pictures come at an uneven pace (it shares the cores with the encoder's
    // threads): with two waiting, the encoder went without a picture about eight times a
    // second; with six, only before the first.
    static constexpr size_t kPendingPictures = 6;
    // Those waiting, the one encoding and the last (kept to repeat into a gap).
    static constexpr size_t kMaxPictureOwners = kPendingPictures + 2;
    // Waits until the encoder's thread can take another picture (or has failed or stopped), so
    // that a caller can do its waiting before it takes its own locks: the WriteVideo that
    // follows then hands its frame over at once.
    void WaitForVideoRoom();

    // Interleaved signed 16-bit PCM at the profile's rate and channel count. `itemTime` is the
    // start of these samples relative to the item's origin, in 100-ns units (kNoTime when
    // unknown); only the first audio of an item is placed by it. Returns 0, or -1 on failure.
    // The sound is encoded on the caller's thread, beside the pictures on the encoder's.
    int WriteAudio(const uint8_t* pcm, size_t bytes, int64_t itemTime = kNoTime, int track = 0);

    bool IsOpen() const;
    bool HasVideo() const;
    // Whether the file takes sound (on the given track, or on any when -1).
    bool HasAudio(int track = -1) const;
    // Bytes of one input picture: width * height * 3 / 2 (0 without video).
    size_t PictureBytes() const;
    // Frames handed to the video encoder, and samples placed on the audio time line, so far in
    // this file.
    int64_t VideoFrames() const;
    int64_t AudioSamples(int track = 0) const;

    // What failed last, as a sentence naming the file or encoder; empty when nothing failed.
    const std::string& LastError() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
    std::string error_;
    int sarNum_ = 1, sarDen_ = 1;
    bool chapters_ = true;
    bool audioCopy_ = false;
    std::vector<std::string> languages_{std::string()};
    std::vector<std::string> subtitleLanguages_;
    SubtitleFormat subtitleFormat_;
};
