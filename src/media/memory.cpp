#include "media/memory.h"

#include <malloc.h>

namespace zv {

void ReturnLargeBlocksToTheSystem() {
    // Setting the threshold fixes it at the library's own starting value (128 KiB).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace zv
