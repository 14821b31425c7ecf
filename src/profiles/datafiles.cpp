#include "profiles/datafiles.h"

#include <system_error>

std::vector<std::filesystem::path> DataDirectories() {
    std::vector<std::filesystem::path> dirs;
    dirs.emplace_back(".");
#ifdef ZV_INSTALL_DATADIR
    dirs.emplace_back(ZV_INSTALL_DATADIR);
#endif
#ifdef ZV_SOURCE_DATADIR
    dirs.emplace_back(ZV_SOURCE_DATADIR);
#endif
    return dirs;
}

std::filesystem::path FindDataFile(std::string_view name) {
    for (const std::filesystem::path& dir : DataDirectories()) {
        std::filesystem::path candidate = dir / name;
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return std::filesystem::path(name);
}
