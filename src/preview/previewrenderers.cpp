/*
 * Puts the preview's audio and video renderers into the filter class registry under their class
 * IDs, each with a factory that builds a new filter and hands back the creation result.
 */
#include "preview/previewrenderers.h"

#include "media/registry.h"
#include "preview/audiorenderer.h"
#include "preview/videorenderer.h"

namespace zv::preview {

void RegisterPreviewRenderers() {
    RegisterFilterClass(
        CLSID_PreviewAudioRenderer, CAudioRenderer::kRegisteredName,
        [](HRESULT* phr) {
            ComPtr<IBaseFilter> f;
            HRESULT hr = CreateAudioRenderer(f.put());
            // The result pointer is optional; the filter is returned either way, empty when
            // creation failed.
            if (phr) *phr = hr;
            return f;
        },
        MERIT_NORMAL);
    RegisterFilterClass(
        CLSID_PreviewVideoRenderer, CVideoRenderer::kRegisteredName,
        [](HRESULT* phr) {
            ComPtr<IBaseFilter> f;
            HRESULT hr = CreateVideoRenderer(f.put());
            if (phr) *phr = hr;
            return f;
        },
        MERIT_NORMAL);
}

}  // namespace zv::preview
