#include "preview/previewproperties.h"

#include "media/mediatype.h"
#include "preview/previewplayer.h"
#include "preview/videorenderer.h"

namespace zv::preview {

namespace {

// The stream selection of the splitter in the graph the player's renderer belongs to.
ComPtr<IAMStreamSelect> SplitterStreams(const PreviewPlayer& player) {
    CVideoRenderer* renderer = player.VideoRenderer();
    FILTER_INFO info;
    if (!renderer || FAILED(renderer->QueryFilterInfo(&info)) || !info.pGraph) return {};
    ComPtr<IBaseFilter> splitter;
    if (FAILED(info.pGraph->FindFilterByName(L"Splitter", splitter.put())) || !splitter) return {};
    return splitter.as<IAMStreamSelect>();
}

// Whether stream `index` is enabled, and its whole sample rate (0 when it cannot be read).
bool AudioStreamState(IAMStreamSelect* select, int32_t index, uint32_t* sampleRate) {
    AM_MEDIA_TYPE* mt = nullptr;
    DWORD flags = 0;
    *sampleRate = 0;
    if (FAILED(select->Info(index, &mt, &flags, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
        !mt)
        return false;
    if (mt->majortype == MEDIATYPE_Audio)
        if (const WAVEFORMATEX* wf = mt->WaveFormat()) *sampleRate = wf->nSamplesPerSec;
    DeleteMediaType(mt);
    return (flags & AMSTREAMSELECTINFO_ENABLED) != 0;
}

}  // namespace

PreviewProperties PropertiesFromStreams(const PreviewStreamList& list) {
    PreviewProperties p;
    if (list.videoCount > 0) {
        const auto& v = list.video[0];
        p.hasVideo = true;
        p.width = v.width;
        p.height = v.height;
        p.videoBitRate = uint32_t(v.bitRate);
        p.frameDuration = uint32_t(v.frameDuration);
    }
    if (list.audioCount > 0) {
        const auto& a = list.audio[0];
        p.hasAudio = true;
        p.audioBitRate = uint32_t(a.bitRate);
        p.sampleRate = a.sampleRate;
        p.channels = a.channels;
    }
    return p;
}

bool GetPreviewProperties(const PreviewPlayer& player, PreviewProperties* out) {
    PreviewStreamList list;
    if (!out || !player.GetStreams(&list)) return false;
    PreviewProperties p = PropertiesFromStreams(list);
    // The audio stream described is the one the preview plays: the splitter lists its audio by
    // quality, not in the title's order, and the window enables the chosen track. The list
    // also keeps only 16 bits of the rate (96000 Hz would read as 30464); the splitter's media
    // type has all of it.
    if (auto select = SplitterStreams(player); select && list.audioCount > 0) {
        int chosen = 0;
        uint32_t chosenRate = 0;
        for (int i = 0; i < list.audioCount; ++i) {
            uint32_t rate = 0;
            const bool enabled = AudioStreamState(select.get(), list.audio[i].index, &rate);
            if (i == 0) chosenRate = rate;
            if (enabled) {
                chosen = i;
                chosenRate = rate;
                break;
            }
        }
        const auto& a = list.audio[chosen];
        p.audioBitRate = uint32_t(a.bitRate);
        p.channels = a.channels;
        p.sampleRate = chosenRate ? chosenRate : a.sampleRate;
    }
    *out = p;
    return true;
}

}  // namespace zv::preview
