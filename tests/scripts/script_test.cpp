// scripts/make-test-dvds itself: how it reports misuse and failing tools, and that a failed
// run leaves neither a partial set nor the previous set damaged. These runs stop at the first
// encode, so they take a moment and need no authored discs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "disc_tools.h"

namespace fs = std::filesystem;
using namespace zvdisc;

namespace {

std::string Script() {
    return SourceDir() + "/scripts/make-test-dvds";
}

// A scratch folder, removed afterwards.
struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() / ("zv-discs-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A folder of stand-in tools, put first on PATH.
    std::string FakeTool(const std::string& name, const std::string& body) {
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / name) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(bin / name, fs::perms::owner_all);
        return "PATH=" + ShellQuote(bin.string()) + ":\"$PATH\" ";
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(MakeTestDvds, WithoutOneOutputFolderPrintsUsageAndFails) {
    ASSERT_TRUE(fs::exists(Script())) << "ZV_SOURCE_DIR is not the source tree";
    for (const std::string& args : {std::string(), std::string("a b"), std::string("--help")}) {
        const CommandResult r = RunCommand(ShellQuote(Script()) + " " + args + " 2>&1");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.out.find("usage: make-test-dvds OUTDIR"), std::string::npos) << r.out;
    }
}

TEST(MakeTestDvds, NamesAMissingToolAndCreatesNothing) {
    ASSERT_TRUE(fs::exists(Script()));
    Scratch s;
    // Only the shell and dirname are on PATH.
    const fs::path bin = s.dir / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"bash", "dirname"})
        fs::create_symlink("/usr/bin/" + std::string(tool), bin / tool);
    const CommandResult r =
        RunCommand("PATH=" + ShellQuote(bin.string()) + " /usr/bin/bash " + ShellQuote(Script()) +
                   " " + ShellQuote((s.dir / "out").string()) + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("'ffmpeg' is not installed"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(s.dir / "out"));
}

TEST(MakeTestDvds, RefusesToReplaceAFolderItDidNotMake) {
    ASSERT_TRUE(fs::exists(Script()));
    Scratch s;
    const fs::path mine = s.dir / "videos";
    fs::create_directories(mine);
    std::ofstream(mine / "holiday.mpg") << "precious\n";
    const CommandResult r =
        RunCommand(ShellQuote(Script()) + " " + ShellQuote(mine.string()) + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("is not a test-disc folder"), std::string::npos) << r.out;
    std::ifstream kept(mine / "holiday.mpg");
    std::string line;
    EXPECT_TRUE(std::getline(kept, line));
    EXPECT_EQ(line, "precious");
}

TEST(MakeTestDvds, FailingEncoderFailsTheRunAndKeepsThePreviousSet) {
    ASSERT_TRUE(fs::exists(Script()));
    Scratch s;
    const std::string path = s.FakeTool("ffmpeg", "echo 'encoder broke' >&2; exit 3");
    // A previous set that is out of date (its stamp names another hash).
    const fs::path out = s.dir / "discs";
    fs::create_directories(out);
    std::ofstream(out / ".stamp") << "0000\n";
    std::ofstream(out / "previous") << "kept\n";

    const CommandResult r =
        RunCommand(path + ShellQuote(Script()) + " " + ShellQuote(out.string()) + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("encode failed: ffmpeg exited with status 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("could not author"), std::string::npos) << r.out;
    // The old set is untouched and no temporary folder is left beside it (only the lock file).
    EXPECT_TRUE(fs::exists(out / "previous"));
    EXPECT_EQ(s.Entries(), (std::vector<std::string>{".discs.lock", "bin", "discs"}));
}

}  // namespace
