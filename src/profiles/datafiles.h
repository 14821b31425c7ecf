// Where the program's data files (Format.xml, Set.xml, skin/) are found: the working directory
// first, then share/zovidado beside the running program's bin/ folder, then the installed data
// directory (<prefix>/share/zovidado), then the source tree's data/ folder, so that a build
// runs from its build directory too.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

// The folders searched, in order.
std::vector<std::filesystem::path> DataDirectories();

// The first existing `name` in those folders; `name` itself (relative to the working
// directory) when none has it, so that a failure names the file the user expects.
std::filesystem::path FindDataFile(std::string_view name);
