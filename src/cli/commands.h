// The subcommands of `zovidado`. Each lives in its own file and is listed in main.cpp's table.
#pragma once

#include <string>
#include <vector>

namespace zv::cli {

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;        // bad arguments
inline constexpr int kExitNotDvd = 2;       // the path is not a readable DVD
inline constexpr int kExitOutput = 3;       // the output folder or an output file is unusable
inline constexpr int kExitFailed = 4;       // a conversion ran, and at least one item failed
inline constexpr int kExitLosses = 5;       // converted, but the disc lost stretches (damage)
inline constexpr int kExitCancelled = 130;  // interrupted (Ctrl-C); the current file is finalised

struct Command {
    const char* name;
    const char* synopsis;                              // arguments, e.g. "PATH [--json]"
    const char* summary;                               // one line for the usage text
    int (*run)(const std::vector<std::string>& args);  // arguments after the command name
    void (*help)();                                    // detailed usage on standard output
};

// The command table, in the order the usage text lists it.
const std::vector<Command>& Commands();

int RunInfo(const std::vector<std::string>& args);
void HelpInfo();
int RunConvert(const std::vector<std::string>& args);
void HelpConvert();
int RunProfiles(const std::vector<std::string>& args);
void HelpProfiles();

}  // namespace zv::cli
