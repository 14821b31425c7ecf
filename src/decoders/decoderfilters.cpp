/*
 * Registers the MPEG video and audio decoder filters with the class registry at normal merit.
 */
#include "decoders/decoderfilters.h"

#include "media/registry.h"

namespace {

// Adapts a creation function to the registry's factory shape: reports its result through phr when
// given, returns null on failure.
template <HRESULT (*Create)(IBaseFilter**)>
ComPtr<IBaseFilter> Make(HRESULT* phr) {
    ComPtr<IBaseFilter> f;
    const HRESULT hr = Create(f.put());
    if (phr) *phr = hr;
    return SUCCEEDED(hr) ? f : nullptr;
}

}  // namespace

void RegisterDecoderFilters() {
    RegisterFilterClass(CLSID_MpegDecoder, L"MPEG Video Decoder", Make<CreateMpegVideoDecoder>,
                        MERIT_NORMAL);
    RegisterFilterClass(CLSID_MpaDecoder, L"MPEG Audio Decoder", Make<CreateMpegAudioDecoder>,
                        MERIT_NORMAL);
}
