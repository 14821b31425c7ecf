#include "profiles/datafiles.h"

#include <system_error>

std::vector<std::filesystem::path> DataDirectories() {
    std::vector<std::filesystem::path> dirs;
    dirs.emplace_back(".");
    // Beside the running program's installation (<prefix>/bin/.. /share/zovidado), so that a
    // program installed under any prefix finds its data from any working directory.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path())
        dirs.push_back(exe.parent_path().parent_path() / "share" / "zovidado");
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
