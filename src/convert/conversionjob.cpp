#include "convert/conversionjob.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <optional>
#include <thread>

#include "decoders/decoderfilters.h"
#include "demux/mpegsplitter.h"
#include "demux/streamnames.h"
#include "dvd/dvdreader.h"
#include "dvd/mydvd.h"
#include "filters/audioconv.h"
#include "filters/videoconv.h"
#include "filters/videogeometry.h"
#include "media/graph.h"
#include "media/guids.h"
#include "media/log.h"
#include "media/registry.h"

using zv::demux::ParseStreamIds;
using zv::demux::PinOf;
using zv::demux::SplitterOutput;
using zv::demux::StreamIds;
using zv::demux::StreamMatches;

ConversionJob::ConversionJob() {
    // The decoders are created by class id; registering twice changes nothing.
    RegisterDecoderFilters();
}

ConversionJob::~ConversionJob() {
    Teardown();
    encoder_.Close();
}

bool ConversionJob::OpenOutput(const std::string& path, const EncodingParams& params, int threads) {
    params_ = params;
    outputError_.clear();
    encoder_.Close();
    encoder_.SetSampleAspect(1, 1);  // until Build knows the first item's title
    if (!encoder_.Open(path, params, threads)) {
        outputError_ = encoder_.LastError();
        if (outputError_.empty()) outputError_ = "cannot open " + path;
        return false;
    }
    return true;
}

void ConversionJob::SetAudioTracks(std::vector<int32_t> ids, std::vector<std::string> languages) {
    if (ids.size() < 2) {
        audioTracks_.clear();
        encoder_.SetAudioTracks({});
        return;
    }
    languages.resize(ids.size());
    audioTracks_ = std::move(ids);
    encoder_.SetAudioTracks(std::move(languages));
}

void ConversionJob::SetSubtitleTracks(std::vector<int32_t> ids, std::vector<std::string> languages,
                                      const uint32_t* palette, int width, int height,
                                      int32_t drawnId) {
    languages.resize(ids.size());
    subtitleTracks_ = std::move(ids);
    drawnSubtitle_ = drawnId;
    MediaEncoder::SubtitleFormat format;
    if (width > 0 && height > 0) {
        format.width = width;
        format.height = height;
    }
    // The title's colours as RGB (ITU-R BT.601, studio range), as players read such streams.
    auto clip = [](double v) { return uint32_t(std::clamp(v + 0.5, 0.0, 255.0)); };
    for (size_t i = 0; palette && i < format.palette.size(); ++i) {
        const double y = double((palette[i] >> 16) & 0xFF) - 16;
        const double cr = double((palette[i] >> 8) & 0xFF) - 128;
        const double cb = double(palette[i] & 0xFF) - 128;
        format.palette[i] = clip(1.164 * y + 1.596 * cr) << 16 |
                            clip(1.164 * y - 0.813 * cr - 0.391 * cb) << 8 |
                            clip(1.164 * y + 2.018 * cb);
    }
    encoder_.SetSubtitleTracks(
        subtitleTracks_.empty() ? std::vector<std::string>() : std::move(languages), format);
}

bool ConversionJob::CloseOutput() {
    if (!encoder_.IsOpen()) return true;
    const bool ok = encoder_.Close();
    if (!ok) outputError_ = encoder_.LastError();
    return ok;
}

const std::string& ConversionJob::OutputError() const {
    return outputError_;
}
bool ConversionJob::OutputOpen() const {
    return encoder_.IsOpen();
}

bool ConversionJob::VideoEnabled() const {
    return params_.hasVideo != 0;
}
bool ConversionJob::AudioEnabled() const {
    return params_.hasAudio != 0;
}

bool ConversionJob::Build(int32_t dvdHandle, const TitleEntry& item, IEventNotifyTarget* notify,
                          IBaseFilter* preview) {
    Teardown();
    buildError_.clear();
    if (FAILED(CreateFilterGraph(graph_.put())) || !graph_ ||
        !(control_ = graph_.as<IMediaControl>()) || !(events_ = graph_.as<IMediaEventEx>())) {
        buildError_ = "the filter graph could not be made";
        return false;
    }
    if (notify) events_->SetNotifyWindow(notify, kGraphEventMessage, 0);
    // The sink's own EC_COMPLETE must reach the owner at once.
    events_->CancelDefaultHandling(EC_COMPLETE);

    item_ = item;
    copySelected_ = false;
    tracksSelected_ = false;
    if (!AddFilters(dvdHandle) || !ConnectFilters()) return false;
    if (preview) ConnectPreview(preview);  // the conversion does not depend on it
    control_->Pause();
    return true;
}

bool ConversionJob::ProbeDetelecine(int32_t dvdHandle, const TitleEntry& item,
                                    const EncodingParams& params, int timeoutMs) {
    if (deinterlace_ != int32_t(zv::DeinterlaceMode::Auto) || !params.hasVideo || encoder_.IsOpen())
        return false;
    // The picture branch alone: the sink takes nothing while the encoder has no file, and
    // without a subtitle link no picture waits for the subpicture stream.
    const EncodingParams kept = params_;
    const bool keptSubtitles = subtitlesShown_;
    params_ = params;
    params_.hasAudio = 0;
    subtitlesShown_ = false;
    zv::FieldTreatment treatment = zv::FieldTreatment::Undecided;
    if (Build(dvdHandle, item, nullptr)) {
        Run();
        auto* converter = static_cast<CMyVideoConveFilter*>(videoConv_.get());
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool ended = false;
        while (true) {
            treatment = converter->Treatment();
            if (treatment != zv::FieldTreatment::Undecided || ended ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            // A stream shorter than the look decides at its end, before the sink completes.
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            while (events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                events_->FreeEventParams(code, p1, p2);
                ended = ended || code == EC_COMPLETE || code == EC_ERRORABORT;
            }
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    Teardown();
    params_ = kept;
    subtitlesShown_ = keptSubtitles;
    buildError_.clear();
    return treatment == zv::FieldTreatment::Detelecine;
}

void ConversionJob::MarkChapters(const MyDVDTitleInfo& t) {
    // The item's range starts a chapter of the file: the title's chapter running there begins
    // at the file's (or the merged item's) start, the later ones at their time in the range.
    encoder_.AddChapter(0);
    if (item_.chapter >= 0) return;  // one chapter of the title
    const int64_t from = item_.trimStartMs, to = item_.trimStartMs + item_.trimLengthMs;
    // The chapters' playback times count pictures; a 525/60 program chain counts them at a
    // nominal 30 a second, 0.1 % fast against the stream's 30000/1001 clock, which after an
    // hour would put a mark 3.6 s early. The marks go on the stream's clock.
    const bool ntsc = t.videoFormat == 0;
    int64_t nominal = 0;
    for (int c = 0; c < std::clamp(t.chapterCount, 0, 32); ++c) {
        const int64_t at = ntsc ? (nominal * 1001 + 500) / 1000 : nominal;
        if (at > from && at < to) encoder_.AddChapter((at - from) * MILLISECONDS);
        nominal += t.chapterMs[c];
    }
}

bool ConversionJob::Fail(std::string message) {
    buildError_ = std::move(message);
    return false;
}

// Every connection first frees both pins, then joins them directly.
bool ConversionJob::Reconnect(IPin* out, IPin* in) {
    graph_->Disconnect(out);
    graph_->Disconnect(in);
    return SUCCEEDED(graph_->ConnectDirect(out, in, nullptr));
}

bool ConversionJob::AddFilters(int32_t dvdHandle) {
    if (FAILED(CConvFilter::Create(&sink_)) || !sink_)
        return Fail("the conversion sink could not be made");
    graph_->AddFilter(sink_.get(), L"Conver");
    sink_->SetEncoder(&encoder_);
    sink_->SetFrameDuration(params_.frameRate > 0 ? 1e10 / params_.frameRate : 0.0);
    // Nothing to copy pictures to until a preview renderer is connected.
    sink_->EnablePreview(false);

    if (FAILED(CreateDVDReader(source_.put())) || !source_) return Fail("CLSID_DVDSource error");
    graph_->AddFilter(source_.get(), L"Reader");
    if (FAILED(CreateMpegSplitter(splitter_.put())) || !splitter_)
        return Fail("CLSID_MpegSplitter error");
    graph_->AddFilter(splitter_.get(), L"Splitter");
    seeking_ = splitter_.as<IMediaSeeking>();
    if (seeking_) seeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);

    if (VideoEnabled()) {
        if (FAILED(CreateFilterByClsid(CLSID_MpegDecoder, videoDecoder_.put())) || !videoDecoder_)
            return Fail("CLSID_MpegDecoder error");
        graph_->AddFilter(videoDecoder_.get(), L"VideoDecoder");
    }
    if (AudioEnabled()) {
        if (FAILED(CreateFilterByClsid(CLSID_MpaDecoder, audioDecoder_.put())) || !audioDecoder_)
            return Fail("CLSID_MpaDecoder error");
        graph_->AddFilter(audioDecoder_.get(), L"AudioDecoder");
        // Kept sound is neither resampled, remixed nor made louder or softer.
        if (!audioCopy_) {
            if (FAILED(CreateMyAudioConveFilter(audioConv_.put())) || !audioConv_)
                return Fail("CLSID_MyAudioConver error");
            graph_->AddFilter(audioConv_.get(), L"AudioConver");
        }
        // A decoder and a converter for each further track.
        for (size_t k = 1; k < audioTracks_.size(); ++k) {
            const std::wstring n = std::to_wstring(k + 1);
            ComPtr<IBaseFilter> dec, conv;
            if (FAILED(CreateFilterByClsid(CLSID_MpaDecoder, dec.put())) || !dec)
                return Fail("CLSID_MpaDecoder error");
            graph_->AddFilter(dec.get(), (L"AudioDecoder " + n).c_str());
            if (!audioCopy_) {
                if (FAILED(CreateMyAudioConveFilter(conv.put())) || !conv)
                    return Fail("CLSID_MyAudioConver error");
                graph_->AddFilter(conv.get(), (L"AudioConver " + n).c_str());
            }
            extraDecoders_.push_back(std::move(dec));
            extraConvs_.push_back(std::move(conv));
        }
    }
    if (VideoEnabled()) {
        if (FAILED(CreateMyVideoConveFilter(videoConv_.put())) || !videoConv_)
            return Fail("CLSID_MyVideoConver error");
        graph_->AddFilter(videoConv_.get(), L"VideoConver");
    }

    auto dvd = source_.as<IMyDVDReader>();
    if (!dvd) return Fail("IID_IMyDVDReader error");
    if (FAILED(dvd->SetDvdReader(dvdHandle)) || FAILED(dvd->SetArea(item_.title, item_.chapter)))
        return Fail("SetDvdReader error");
    int64_t ms = 0;
    dvd->GetDuration(&ms);
    titleDurationMs_ = ms;
    // An NTSC program chain states its playback time in pictures counted at a nominal 30 a
    // second, 0.1 % short of the real 29.97: a title listed as 75.000 s holds 75.075 s of
    // pictures. A range that runs to the title's end is therefore left open a little past the
    // stated end, so that the title's last pictures and sound are converted; the end of the
    // stream ends the item.
    int64_t endMs = item_.trimStartMs + item_.trimLengthMs;
    if (titleDurationMs_ > 0 && endMs >= titleDurationMs_) endMs += titleDurationMs_ / 500 + 1000;
    sink_->SetRange(item_.trimStartMs * MILLISECONDS, endMs * MILLISECONDS);

    // The splitter parses with the title's stream table (which audio and subpicture streams
    // exist), and the video decoder draws subpictures in the title's colours; both come from
    // the disc description of the borrowed handle.
    MyDVDInfo info{};
    int pictureWidth = 0, pictureHeight = 0;
    zv::Ratio displayAspect;  // of the title's whole picture, from its title set's attributes
    const MyDVDTitleInfo* title = nullptr;
    if (MyDVDGetInfo(dvdHandle, &info) && item_.title >= 0 && item_.title < info.titleCount) {
        const MyDVDTitleInfo& t = info.titles[item_.title];
        title = &t;
        pictureWidth = t.pictureWidth;
        pictureHeight = t.pictureHeight;
        displayAspect = t.displayAspect == 3 ? zv::Ratio{16, 9} : zv::Ratio{4, 3};
        if (auto my = splitter_.as<IMyMpegSplitter>()) my->SetTitleInfo(&t);
        if (videoDecoder_)
            if (auto pal = videoDecoder_.as<IMySubpicturePalette>())
                pal->SetSubpicturePalette(t.palette);
    }

    if (VideoEnabled()) {
        auto vc = videoConv_.as<IMyVideoConvFilter>();
        if (!vc) return Fail("IID_IMyVideoConvFilter error");
        const EditSettings& e = item_.edit;
        // The crop is kept in the 720 x 480 reference frame; the filter crops decoded pixels.
        const auto crop = zv::catalogue::CropInPicture(e, pictureWidth, pictureHeight);
        vc->SetCropZoom(e.zoomMode, crop.left, crop.top, crop.right, crop.bottom, 0, 0,
                        params_.width, params_.height);
        vc->SetHue(e.hue);
        vc->SetBrightness(e.brightness);
        vc->SetSaturation(e.saturation);
        if (FAILED(vc->SetDeinterlace(deinterlace_))) return Fail("SetDeinterlace error");
        // DVD pixels are not square. An output of the title's stored size carries the title's
        // pixel shape; a file that already holds an earlier item keeps its own.
        const zv::Ratio sample =
            zv::OutputSampleAspect(zv::SampleAspectOf(displayAspect, pictureWidth, pictureHeight),
                                   pictureWidth, pictureHeight, params_.width, params_.height);
        encoder_.SetSampleAspect(sample.num, sample.den);
        int sx = 1, sy = 1;
        encoder_.SampleAspect(&sx, &sy);
        vc->SetPictureAspect(displayAspect.num, displayAspect.den, sx, sy);
    }
    // Marks after the sample aspect: a file made anew for another aspect starts without them.
    if (title) MarkChapters(*title);
    if (AudioEnabled() && !audioCopy_) {
        std::vector<IBaseFilter*> convs = {audioConv_.get()};
        for (const auto& c : extraConvs_)
            convs.push_back(c.get());
        for (IBaseFilter* c : convs) {
            auto ac = QueryAs<IMyAudioConvFilter>(c);
            if (!ac) return Fail("IID_IMyAudioConvFilter error");
            ac->SetOutputFormat(params_.channels, params_.sampleRate);
            ac->SetVolume(item_.edit.volume);
        }
    }
    if (titleDurationMs_ > 0)
        if (auto my = splitter_.as<IMyMpegSplitter>())
            my->SetTimeRange(item_.trimStartMs, item_.trimLengthMs, titleDurationMs_);
    return true;
}

bool ConversionJob::ConnectFilters() {
    IPin* out = PinOf(source_.get(), PINDIR_OUTPUT, 0);
    if (!out) return Fail("get source output pin error");
    IPin* in = PinOf(splitter_.get(), PINDIR_INPUT, 0);
    if (!in) return Fail("get splitter input pin error");
    if (!Reconnect(out, in)) return Fail("connect source and splitter error");

    IPin* splitVideo = SplitterOutput(splitter_.get(), L"Video");
    IPin* splitAudio = SplitterOutput(splitter_.get(), L"Audio");
    IPin* splitSub = SplitterOutput(splitter_.get(), L"Subtitle");
    // A title without an audio stream converts as picture only: an audio branch that nothing
    // feeds would never end, and the sink would wait for it.
    const bool audio = AudioEnabled() && splitAudio;
    // The chosen tracks before anything streams. Chosen once the graph is cued, the splitter's
    // first choice would already be on its way: a timing-dependent burst of another track's
    // packets, and the decoder starting over in mid-stream when the chosen one follows. With
    // several tracks the first goes on the splitter's "Audio" pin; kept sound, its track (the
    // first frames describe the file's sound, so none of another track may come before them).
    int32_t audioChoice = chosenAudio_;
    if (audio && !audioTracks_.empty())
        audioChoice = audioTracks_.front();
    else if (audio && audioCopy_ && copyTrack_ >= 0)
        audioChoice = copyTrack_;
    if (audioChoice >= 0 || chosenSubtitle_ >= 0) SelectStreams(audioChoice, chosenSubtitle_);
    tracksSelected_ = audio && !audioTracks_.empty();
    copySelected_ = audio && audioCopy_;

    if (VideoEnabled() && splitVideo &&
        !Reconnect(splitVideo, PinOf(videoDecoder_.get(), PINDIR_INPUT, 0)))
        return Fail("connect splitter and decoder error(video)");
    if (audio && audioCopy_) {
        if (!ConnectCopiedAudio(splitAudio, PinOf(sink_.get(), PINDIR_INPUT, 0),
                                audioDecoder_.get()))
            return false;
    } else if (audio && !Reconnect(splitAudio, PinOf(audioDecoder_.get(), PINDIR_INPUT, 0))) {
        return Fail("connect splitter and decoder error(audio)");
    }
    // No sound is to come: a file that waits for the kept sound's description goes on
    // without it.
    if (audioCopy_ && !audio)
        for (int k = 0; k < AudioTrackCount(); ++k)
            encoder_.EndAudioWait(k);
    if (VideoEnabled() && splitSub && subtitlesShown_) {
        // With subtitle streams, the drawn one first (its pin cannot also feed a stream).
        if (!subtitleTracks_.empty()) SelectStreams(-1, drawnSubtitle_);
        Reconnect(splitSub, PinOf(videoDecoder_.get(), PINDIR_INPUT, 1));  // failure ignored
    }

    if (VideoEnabled()) {
        out = PinOf(videoDecoder_.get(), PINDIR_OUTPUT, 0);
        if (!out) return Fail("get video decoder output pin error");
        in = PinOf(videoConv_.get(), PINDIR_INPUT, 0);
        if (!in) return Fail("get video conver input pin error");
        if (!Reconnect(out, in)) return Fail("connect video decoder and video conver error");
    }
    if (audio && !audioCopy_) {
        out = PinOf(audioDecoder_.get(), PINDIR_OUTPUT, 0);
        in = PinOf(audioConv_.get(), PINDIR_INPUT, 0);
        if (!out || !in) return Fail("get audio decoder output pin error");
        if (!Reconnect(out, in)) return Fail("connect audio decoder and audio conver error");
        out = PinOf(audioConv_.get(), PINDIR_OUTPUT, 0);
        if (!out) return Fail("get audio conver output pin error");
        in = PinOf(sink_.get(), PINDIR_INPUT, 0);
        if (!in) return Fail("get mConver input pin 0 error");
        if (!Reconnect(out, in)) return Fail("connect audio conver out pin to mConver error");
    }
    if (VideoEnabled()) {
        out = PinOf(videoConv_.get(), PINDIR_OUTPUT, 0);
        if (!out) return Fail("get video conver output pin error");
        in = PinOf(sink_.get(), PINDIR_INPUT, 1);
        if (!in) return Fail("get mConver input pin error");
        if (!Reconnect(out, in)) return Fail("connect video conver out pin to mConver error");
    }
    if (audio && !ConnectExtraAudio()) return false;
    if (!ConnectSubtitleStreams()) return false;
    return true;
}

bool ConversionJob::ConnectSubtitleStreams() {
    if (subtitleTracks_.empty()) return true;
    auto my = splitter_.as<IMyMpegSplitter>();
    if (!my) {
        buildError_ = "IID_IMyMpegSplitter error";
        return false;
    }
    for (size_t k = 0; k < subtitleTracks_.size(); ++k) {
        CBasePin* sinkPin = nullptr;
        if (FAILED(sink_->AddSubtitleInput(&sinkPin)) || !sinkPin) {
            buildError_ = "add mConver subtitle input error";
            return false;
        }
        // A title without the stream, or the stream drawn into the picture: no units.
        const LONG index = AudioStreamIndex(subtitleTracks_[k], true);
        IPin* splitPin = nullptr;
        if (index < 0 || FAILED(my->AddTrackPin(index, &splitPin)) || !splitPin) continue;
        graph_->Disconnect(splitPin);
        graph_->Disconnect(sinkPin);
        if (FAILED(graph_->ConnectDirect(splitPin, sinkPin, nullptr))) {
            buildError_ =
                "connect splitter subtitle " + std::to_string(k + 1) + " to mConver error";
            return false;
        }
    }
    return true;
}

LONG ConversionJob::AudioStreamIndex(int32_t id, bool subpictures) const {
    auto ss = splitter_ ? splitter_.as<IAMStreamSelect>() : ComPtr<IAMStreamSelect>();
    DWORD count = 0;
    if (!ss || FAILED(ss->Count(&count))) return -1;
    LONG found = -1;
    for (DWORD i = 0; i < count && found < 0; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        WCHAR* name = nullptr;
        if (FAILED(ss->Info(LONG(i), &mt, nullptr, nullptr, nullptr, &name, nullptr, nullptr)))
            continue;
        StreamIds ids;
        const bool kind = mt && (subpictures ? mt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE
                                             : mt->majortype == MEDIATYPE_Audio);
        if (kind && name && ParseStreamIds(name, &ids) && StreamMatches(ids, id)) found = LONG(i);
        CoTaskMemFree(name);
        if (mt) DeleteMediaType(mt);
    }
    return found;
}

bool ConversionJob::ConnectExtraAudio() {
    auto my = splitter_.as<IMyMpegSplitter>();
    if (!my) return Fail("IID_IMyMpegSplitter error");
    for (size_t k = 1; k < audioTracks_.size(); ++k) {
        // The sink's input comes first, so that the encoder's stream k is this track's.
        CBasePin* sinkPin = nullptr;
        if (FAILED(sink_->AddAudioInput(&sinkPin)) || !sinkPin)
            return Fail("add mConver audio input error");
        const LONG index = AudioStreamIndex(audioTracks_[k]);
        IPin* splitPin = nullptr;
        if (index < 0 || FAILED(my->AddTrackPin(index, &splitPin)) || !splitPin) {
            // This title lacks the track (a merged run's other title): the stream gets none of
            // it.
            if (audioCopy_) encoder_.EndAudioWait(int(k));
            continue;
        }
        IBaseFilter* dec = extraDecoders_[k - 1].get();
        if (audioCopy_) {
            if (!ConnectCopiedAudio(splitPin, sinkPin, dec)) return false;
            continue;
        }
        IBaseFilter* conv = extraConvs_[k - 1].get();
        IPin* decOut = PinOf(dec, PINDIR_OUTPUT, 0);
        IPin* convIn = PinOf(conv, PINDIR_INPUT, 0);
        IPin* convOut = PinOf(conv, PINDIR_OUTPUT, 0);
        if (!Reconnect(splitPin, PinOf(dec, PINDIR_INPUT, 0)))
            return Fail("connect splitter and decoder error(audio " + std::to_string(k + 1) + ")");
        if (!decOut || !convIn || !convOut || !Reconnect(decOut, convIn) ||
            !Reconnect(convOut, sinkPin))
            return Fail("connect audio branch " + std::to_string(k + 1) + " error");
    }
    return true;
}

std::optional<zv::AudioCoding> ConversionJob::PinCoding(IPin* pin) const {
    // The pin offers the type of the stream it carries.
    std::vector<CMediaType> types;
    if (!pin || FAILED(pin->EnumMediaTypes(&types)) || types.empty()) return std::nullopt;
    std::optional<zv::AudioCoding> coding;
    if (types.front().majortype == MEDIATYPE_Audio) coding = zv::CodingOfType(types.front());
    return coding;
}

bool ConversionJob::ConnectCopiedAudio(IPin* splitAudio, IPin* sinkIn, IBaseFilter* decoder) {
    std::optional<zv::AudioCoding> coding;
    if (splitAudio == SplitterOutput(splitter_.get(), L"Audio")) {
        // The kind's pin: the stream enabled on it.
        if (auto ss = splitter_.as<IAMStreamSelect>()) {
            DWORD count = 0;
            ss->Count(&count);
            for (DWORD i = 0; i < count && !coding; ++i) {
                AM_MEDIA_TYPE* mt = nullptr;
                DWORD flags = 0;
                if (FAILED(ss->Info(LONG(i), &mt, &flags, nullptr, nullptr, nullptr, nullptr,
                                    nullptr)))
                    continue;
                if (mt && mt->majortype == MEDIATYPE_Audio && (flags & AMSTREAMSELECTINFO_ENABLED))
                    coding = zv::CodingOfType(*mt);
                if (mt) DeleteMediaType(mt);
            }
        }
    } else {
        coding = PinCoding(splitAudio);
    }
    if (!sinkIn) return Fail("get mConver input pin 0 error");
    if (!coding) return Fail("the chosen sound track cannot be kept as it is (unknown coding)");
    if (*coding != zv::AudioCoding::Lpcm) {
        if (!Reconnect(splitAudio, sinkIn)) return Fail("connect splitter audio to mConver error");
        return true;
    }
    // LPCM: the decoder unpacks it to PCM of the track's own rate and channels.
    if (!Reconnect(splitAudio, PinOf(decoder, PINDIR_INPUT, 0)))
        return Fail("connect splitter and decoder error(audio)");
    IPin* out = PinOf(decoder, PINDIR_OUTPUT, 0);
    if (!out) return Fail("get audio decoder output pin error");
    if (!Reconnect(out, sinkIn)) return Fail("connect audio decoder out pin to mConver error");
    return true;
}

bool ConversionJob::AddPreview(IBaseFilter* renderer) {
    if (!graph_ || !sink_ || !IsStopped()) return false;
    const bool ok = ConnectPreview(renderer);
    control_->Pause();
    return ok;
}

bool ConversionJob::ConnectPreview(IBaseFilter* renderer) {
    if (!graph_ || !sink_) return false;
    IPin* pre = PinOf(sink_.get(), PINDIR_OUTPUT, 0);
    if (!pre) return false;
    if (!encoder_.HasVideo()) return true;
    if (!renderer) return false;
    graph_->AddFilter(renderer, L"Preview");
    renderer_ = ComPtr<IBaseFilter>(renderer);
    IPin* in = PinOf(renderer, PINDIR_INPUT, 0);
    if (!in) return false;
    graph_->Disconnect(pre);
    graph_->Disconnect(in);
    const bool ok = SUCCEEDED(graph_->ConnectDirect(pre, in, nullptr));
    hasPreview_ = ok;
    sink_->EnablePreview(ok);
    return ok;
}

void ConversionJob::ShowPreview(bool on) {
    if (!hasPreview_ || !sink_) return;
    sink_->EnablePreview(on);
}

void ConversionJob::SelectStreams(int32_t audioId, int32_t subtitleId) {
    // Kept sound was chosen before the graph was cued (ConnectCopiedAudio); choosing it again
    // would start the decoder of copied LPCM over in mid-stream.
    if ((audioCopy_ && copySelected_) || tracksSelected_)
        audioId = -1;
    else
        selectedAudio_ = {};
    if (!splitter_) return;
    auto ss = splitter_.as<IAMStreamSelect>();
    if (!ss) return;
    DWORD count = 0;
    if (FAILED(ss->Count(&count))) return;

    struct Entry {
        LONG index;
        StreamIds ids;
        AudioInfo audio;
    };
    std::vector<Entry> audios, subpictures;
    for (DWORD i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        WCHAR* name = nullptr;
        if (FAILED(ss->Info(LONG(i), &mt, nullptr, nullptr, nullptr, &name, nullptr, nullptr)))
            continue;
        std::wstring text = name ? name : L"";
        CoTaskMemFree(name);
        StreamIds ids;
        const bool parsed = ParseStreamIds(text, &ids);
        DebugLog("stream %u: %ls\n", unsigned(i), text.c_str());
        if (mt && parsed) {
            if (mt->majortype == MEDIATYPE_Audio) {
                AudioInfo a;
                if (const WAVEFORMATEX* wf = mt->WaveFormat()) {
                    a.sampleRate = int(wf->nSamplesPerSec);
                    a.channels = wf->nChannels;
                    a.bitRate = int(wf->nAvgBytesPerSec * 8);
                }
                audios.push_back({LONG(i), ids, a});
            } else if (mt->majortype == MEDIATYPE_Video &&
                       mt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE) {
                subpictures.push_back({LONG(i), ids, {}});
            }
        }
        if (mt) DeleteMediaType(mt);
    }

    // Subpictures first, each list from last to first.
    for (auto it = subpictures.rbegin(); it != subpictures.rend(); ++it)
        if (StreamMatches(it->ids, subtitleId)) ss->Enable(it->index, AMSTREAMSELECTENABLE_ENABLE);
    for (auto it = audios.rbegin(); it != audios.rend(); ++it)
        if (StreamMatches(it->ids, audioId)) {
            const HRESULT hr = ss->Enable(it->index, AMSTREAMSELECTENABLE_ENABLE);
            DebugLog("enable audio stream %d: 0x%x\n", int(it->index), unsigned(hr));
            if (hr == S_OK) selectedAudio_ = it->audio;
        }
}

namespace {
bool StateIs(IMediaControl* control, OAFilterState wanted) {
    if (!control) return false;
    OAFilterState fs = State_Stopped;
    control->GetState(10, &fs);
    return fs == wanted;
}
}  // namespace

void ConversionJob::Run() {
    if (control_ && !StateIs(control_.get(), State_Running)) control_->Run();
}
void ConversionJob::Pause() {
    if (control_ && !StateIs(control_.get(), State_Paused)) control_->Pause();
}
void ConversionJob::Stop() {
    if (control_ && !StateIs(control_.get(), State_Stopped)) control_->Stop();
}
bool ConversionJob::IsRunning() const {
    return StateIs(control_.get(), State_Running);
}
bool ConversionJob::IsPaused() const {
    return StateIs(control_.get(), State_Paused);
}
bool ConversionJob::IsStopped() const {
    return !control_ || StateIs(control_.get(), State_Stopped);
}

double ConversionJob::Position() const {
    if (!sink_) return 0;
    if (VideoEnabled() && encoder_.HasVideo()) return double(sink_->GetVideoTime()) / UNITS;
    if (AudioEnabled() && encoder_.HasAudio()) {
        // The sink keeps the audio stamp on the title's time line; the position counts from
        // the range start, as the picture's does.
        const REFERENCE_TIME t = sink_->GetAudioTime() - item_.trimStartMs * MILLISECONDS;
        return double(std::max<REFERENCE_TIME>(t, 0)) / UNITS;
    }
    LONGLONG cur = 0;
    if (seeking_ && SUCCEEDED(seeking_->GetCurrentPosition(&cur))) return double(cur) / UNITS;
    return 0;
}

std::vector<ConversionJob::Lost> ConversionJob::LostRanges() const {
    std::vector<Lost> out;
    auto my = splitter_ ? splitter_.as<IMyMpegSplitter>() : ComPtr<IMyMpegSplitter>();
    if (!my) return out;
    REFERENCE_TIME start = 0, stop = 0;
    LONG reason = 0;
    for (LONG i = 0; my->GetLostRange(i, &start, &stop, &reason) == S_OK; ++i)
        out.push_back({start / MILLISECONDS, (stop + MILLISECONDS - 1) / MILLISECONDS,
                       LostReasonText(reason)});
    return out;
}

bool ConversionJob::Duration(double* seconds) const {
    if (!seeking_ || !seconds) return false;
    LONGLONG d = 0;
    if (FAILED(seeking_->GetDuration(&d))) return false;
    *seconds = double(d) / UNITS;
    return true;
}

void ConversionJob::Teardown() {
    if (control_) control_->Stop();
    control_.reset();
    if (events_) events_->SetNotifyWindow(nullptr, kGraphEventMessage, 0);
    events_.reset();
    seeking_.reset();
    splitter_.reset();
    source_.reset();
    videoDecoder_.reset();
    audioDecoder_.reset();
    videoConv_.reset();
    audioConv_.reset();
    extraDecoders_.clear();
    extraConvs_.clear();
    if (graph_ && sink_) graph_->RemoveFilter(sink_.get());
    sink_.reset();
    renderer_.reset();
    graph_.reset();
    hasPreview_ = false;
}
