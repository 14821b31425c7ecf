// Running the zovidado command and ffprobe from the tests: a child process with its output in
// files and a time limit, the authored discs, and a fixture with a fresh output folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Declared here so posix_spawnp can hand the tests' own environment, ZV_DISCS_DIR included, to
// each child.
extern char** environ;

namespace zv::clitest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An unset ZV_DISCS_DIR gives "", so Disc("dts") becomes "/dts" and REQUIRE_DISCS looks for
// "/MANIFEST.txt".
inline std::string DiscsDir() {
    const char* d = std::getenv("ZV_DISCS_DIR");
    return d ? d : "";
}
inline std::string Disc(const std::string& name) {
    return zv::clitest::DiscsDir() + "/" + name;
}

}  // namespace zv::clitest

// Skips the calling test when the disc manifest is missing; do/while(0) lets the macro stand as
// one statement followed by a semicolon.
#define REQUIRE_DISCS()                                                                   \
    do {                                                                                  \
        if (!std::filesystem::exists(zv::clitest::DiscsDir() + "/MANIFEST.txt"))          \
            GTEST_SKIP() << "no authored test discs in ZV_DISCS_DIR (\""                  \
                         << zv::clitest::DiscsDir() << "\"); run scripts/make-test-dvds"; \
    } while (0)

namespace zv::clitest {

// Reads the whole file as bytes at the moment of the call; a file that cannot be opened yields an
// empty string.
inline std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A child process with standard output and error going to files.
class Child {
  public:
    // The tag joins the process id and a per-process counter, so each child gets its own pair of
    // files: the third Child of process 4242 writes to "zv-convert-out-4242-3". The file actions
    // open both files in the child, truncated and readable only by the owner.
    explicit Child(const std::vector<std::string>& argv) {
        static int serial = 0;
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
        out_ = fs::temp_directory_path() / ("zv-convert-out-" + tag);
        err_ = fs::temp_directory_path() / ("zv-convert-err-" + tag);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // posix_spawnp looks args[0] up on PATH, which lets "ffprobe" and "ffmpeg" be given by
        // name. A failed start leaves pid_ at 0, so Wait returns -1 and Pid() reads 0.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A child still running is killed and reaped so it leaves no zombie; both files are then
    // deleted, so Out() and Err() must be read before the Child goes.
    ~Child() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove(out_);
        fs::remove(err_);
    }

    pid_t Pid() const { return pid_; }

    // Whether the process still runs (false once it has ended; Wait() then returns its status).
    bool Running() {
        if (pid_ <= 0 || done_) return false;
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs.
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        done_ = true;
        // Same mapping as Wait: a normal exit gives its code, a signal gives 128 plus its number
        // (SIGINT 2 gives 130, SIGKILL 9 gives 137).
        status_ = WIFEXITED(status)     ? WEXITSTATUS(status)
                  : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                        : -1;
        return false;
    }

    // Waits at most `limit`; the exit status, 128 + signal for a killed process, -1 when it
    // did not end in time (it is killed then) or could not start.
    int Wait(std::chrono::seconds limit) {
        if (pid_ <= 0) return -1;
        if (done_) return status_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                done_ = true;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
                return -1;
            }
            // Polls every 20 ms until the deadline; on timeout the child is killed and reaped, and
            // ADD_FAILURE marks the test failed but lets it go on.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                done_ = true;
                ADD_FAILURE() << "the command did not end within " << limit.count() << " s";
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // Reads the file as it stands now, so a caller can follow output while the child still runs.
    std::string Out() const { return Slurp(out_); }
    std::string Err() const { return Slurp(err_); }

  private:
    pid_t pid_ = 0;
    bool done_ = false;
    int status_ = -1;
    fs::path out_, err_;
};

struct Result {
    int status = -1;
    std::string out, err;
};

// Both files are read after Wait and before c is destroyed, because the destructor deletes them.
inline Result RunProgram(const std::vector<std::string>& argv, std::chrono::seconds limit = 120s) {
    Child c(argv);
    Result r;
    r.status = c.Wait(limit);
    r.out = c.Out();
    r.err = c.Err();
    return r;
}

// args is taken by value, so putting ZOVIDADO_BIN in front as argv[0] leaves the caller's vector
// unchanged.
inline Result Zovidado(std::vector<std::string> args, std::chrono::seconds limit = 120s) {
    args.insert(args.begin(), ZOVIDADO_BIN);
    return RunProgram(args, limit);
}

// ffprobe's answer for one entry ("format=duration", "stream=width" ...) of one stream ("v:0",
// "a:0"; empty for the format), or "" when ffprobe cannot read the file.
inline std::string Probe(const fs::path& file, const std::string& entry,
                         const std::string& stream = "") {
    // "-of default=nw=1:nk=1" prints bare values one per line, with no section wrappers or keys.
    // Only trailing line ends are trimmed, so several values (chapter starts) stay split by
    // newlines.
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    if (!stream.empty()) argv.insert(argv.end(), {"-select_streams", stream});
    argv.insert(argv.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", file.string()});
    const Result r = RunProgram(argv, 60s);
    if (r.status != 0) return "";
    std::string s = r.out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

inline double ProbeSeconds(const fs::path& file) {
    const std::string s = Probe(file, "format=duration");
    // -1 marks an unreadable file; a non-numeric answer would come out as 0 through atof.
    return s.empty() ? -1 : std::atof(s.c_str());
}

// The peak level of the first audio stream in dB (ffmpeg's volumedetect), or +1 when unread.
inline double PeakDb(const fs::path& file) {
    const Result r = RunProgram({"ffmpeg", "-hide_banner", "-nostats", "-i", file.string(), "-map",
                                 "0:a:0", "-af", "volumedetect", "-f", "null", "-"},
                                60s);
    // volumedetect reports on standard error a line such as "max_volume: -20.5 dB". 12 is the
    // length of "max_volume: ", and atof stops at the space before "dB".
    const size_t at = r.err.find("max_volume: ");
    if (r.status != 0 || at == std::string::npos) return 1;
    return std::atof(r.err.c_str() + at + 12);
}

// Sorted so comparisons with expected lists do not depend on directory order; a missing folder
// makes directory_iterator throw.
inline std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ConvertCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named by process id and test name, so concurrent runs and separate tests never share a
        // folder; remove_all clears anything left under the same name before the test starts.
        out_ = fs::temp_directory_path() /
               ("zv-convert-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(out_);
        fs::create_directories(out_);
    }
    void TearDown() override { fs::remove_all(out_); }
    fs::path out_;
};

}  // namespace zv::clitest
