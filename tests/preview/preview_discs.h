// The authored test discs for the preview tests: a disc's folder under ZV_DISCS_DIR.
#pragma once

#include <QString>
#include <cstdlib>

namespace zv::test {

// The path of `name` under ZV_DISCS_DIR; empty when the variable is not set (the test then
// skips).
inline QString DiscPath(const char* name) {
    const char* dir = std::getenv("ZV_DISCS_DIR");
    return dir ? QString::fromLocal8Bit(dir) + "/" + name : QString();
}

}  // namespace zv::test
