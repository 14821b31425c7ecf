/*
 * Checks where FindDataFile looks for a data file: a copy in the working directory wins, else a
 * shipped copy elsewhere is returned, and a name found nowhere comes back unchanged. Each test
 * runs inside a fresh TempDir through InDirectory.
 */
#include "profiles/datafiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// Runs the test body in another working directory and goes back afterwards.
class InDirectory {
  public:
    // The old directory is saved before the change, so the destructor restores it even when an
    // assertion ends the test early.
    explicit InDirectory(const fs::path& dir) : previous_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~InDirectory() { fs::current_path(previous_); }

  private:
    fs::path previous_;
};

TEST(DataFiles, TheWorkingDirectoryComesFirst) {
    TempDir dir;
    dir.Write("Format.xml", "<Formats/>");
    InDirectory in(dir.path());
    EXPECT_EQ(fs::canonical(FindDataFile("Format.xml")), fs::canonical(dir.path() / "Format.xml"));
    EXPECT_EQ(DataDirectories().front(), fs::path("."));
}

TEST(DataFiles, FallsBackToTheShippedCopy) {
    TempDir dir;
    InDirectory in(dir.path());
    const fs::path found = FindDataFile("Set.xml");
    ASSERT_TRUE(fs::exists(found)) << found;
    EXPECT_EQ(found.filename(), "Set.xml");
    EXPECT_NE(fs::canonical(found).parent_path(), fs::canonical(dir.path()));
}

TEST(DataFiles, AMissingFileKeepsItsBareName) {
    TempDir dir;
    InDirectory in(dir.path());
    EXPECT_EQ(FindDataFile("NoSuchFile.xml"), fs::path("NoSuchFile.xml"));
}

}  // namespace
