// The preview's renderers in the class registry, so that the graph manager's render step finds
// them: the audio renderer for decoded sound (it is then the graph's clock) and the video
// renderer for decoded pictures.
#pragma once

#include "media/com.h"
#include "media/guids.h"

namespace zv::preview {

inline constexpr CLSID CLSID_PreviewVideoRenderer = CLSID_VideoMixingRenderer;
inline constexpr CLSID CLSID_PreviewAudioRenderer = CLSID_DSoundRender;

// Registers both classes; calling it again changes nothing.
void RegisterPreviewRenderers();

}  // namespace zv::preview
