/*
 * Builds TimeSourceRead without the source filter; every call returns -1.
 */
#include "dvd_bench_source.h"

namespace zv::bench {

double TimeSourceRead(int32_t, int, int64_t, int) {
    return -1;
}

}  // namespace zv::bench
