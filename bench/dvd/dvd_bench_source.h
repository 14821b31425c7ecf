// The source-filter half of the DVD benchmark: reads a title through the source filter's
// synchronous reads. Kept apart so that the library half builds without the graph layer.
#pragma once

#include <cstdint>

namespace zv::bench {

// Seconds to read title `title` of the open disc `handle` `passes` times through the source
// filter in 64 KB synchronous reads; negative when the source filter is not built.
double TimeSourceRead(int32_t handle, int title, int64_t titleBytes, int passes);

}  // namespace zv::bench
