// A scratch folder for the data-file tests, removed when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
  public:
    // mkdtemp replaces the X's and creates the directory; on failure path_ stays empty.
    TempDir() {
        char pattern[] = "/tmp/zv-profiles-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
        std::filesystem::path p = path_ / name;
        // The temporary stream writes the bytes unchanged and closes at the end of the statement.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};
