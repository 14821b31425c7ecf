// Loads the profile catalogue for a subcommand: Format.xml from the data folders.
#pragma once

#include <string>

#include "profiles/datafiles.h"
#include "profiles/formatxml.h"
#include "profiles/profilecatalogue.h"

namespace zv::cli {

// False with `error` naming the file when Format.xml cannot be loaded or holds no profile.
inline bool LoadProfiles(ProfileCatalogue& catalogue, std::string& error) {
    const std::filesystem::path file = FindDataFile("Format.xml");
    if (!LoadFormatXml(file, catalogue)) {
        error = "cannot load the profiles from \"" + file.string() + "\"";
        return false;
    }
    if (catalogue.Empty()) {
        error = "\"" + file.string() + "\" holds no profile";
        return false;
    }
    return true;
}

}  // namespace zv::cli
