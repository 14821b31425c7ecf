// zovidado: the command line over the engine. `zovidado <command> [arguments]`.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "media/memory.h"

namespace zv::cli {

// Built once, on the first call. main searches it by name, and Usage lists the commands in this
// order.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"info", "PATH [--json]",
         "describe the titles of a DVD: drive, mount point, VIDEO_TS folder or ISO image", RunInfo,
         HelpInfo},
        {"convert", "PATH [options]",
         "convert titles of a DVD into media files with an output profile", RunConvert,
         HelpConvert},
        {"profiles", "[FILTER]", "list the output profiles (id, extension, name, encoders)",
         RunProfiles, HelpProfiles},
    };
    return commands;
}

namespace {

void Usage(FILE* out) {
    std::fprintf(out, "Usage: zovidado <command> [arguments]\n\nCommands:\n");
    for (const Command& c : Commands()) {
        // The name and synopsis share one column padded to 24 characters, so the summaries line
        // up.
        const std::string left = std::string(c.name) + " " + c.synopsis;
        std::fprintf(out, "  %-24s %s\n", left.c_str(), c.summary);
    }
    std::fprintf(
        out,
        "\nzovidado --help               this text\n"
        "zovidado <command> --help     the arguments of one command\n"
        "\nExit status: 0 success, 1 bad arguments, 2 the path is not a readable DVD;\n"
        "convert also: 3 output folder or file unusable, 4 a title failed, 130 cancelled.\n");
}

}  // namespace
}  // namespace zv::cli

int main(int argc, char** argv) {
    using namespace zv::cli;
    zv::ReturnLargeBlocksToTheSystem();
    // With no command, the usage goes to stderr with the bad-arguments status.
    if (argc < 2) {
        Usage(stderr);
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        Usage(stdout);
        return kExitOk;
    }
    for (const Command& c : Commands()) {
        if (name != c.name) continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        // "--help" or "-h" anywhere after the command shows that command's help and exits 0
        // without running it, so a command's own parser never sees them.
        for (const std::string& a : args) {
            if (a == "--help" || a == "-h") {
                c.help();
                return kExitOk;
            }
        }
        return c.run(args);
    }
    // An unknown command gets its own error line followed by the full usage, both on stderr.
    std::fprintf(stderr, "zovidado: unknown command \"%s\"\n\n", name.c_str());
    Usage(stderr);
    return kExitUsage;
}
