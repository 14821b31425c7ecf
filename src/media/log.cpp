/*
 * Routes every user alert through one process-wide handler kept under a mutex, falling back to a
 * line on standard error when none is set. Debug text goes to standard error only when the
 * environment variable is present.
 */
#include "media/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

std::mutex g_alertMutex;
AlertHandler g_alertHandler;

void DefaultAlert(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

bool DebugLogEnabled() {
    // The static local reads the environment once, on the first call, so setting the variable
    // later has no effect.
    static const bool enabled = std::getenv("ZOVIDADO_DEBUG") != nullptr;
    return enabled;
}

void DebugLog(const char* fmt, ...) {
    if (!DebugLogEnabled() || !fmt) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void alert(std::string_view text) {
    AlertHandler handler;
    {
        std::lock_guard lk(g_alertMutex);
        handler = g_alertHandler;
    }
    // Called without the lock, so a handler may itself replace the handler or alert again.
    std::string s(text);
    if (handler)
        handler(s);
    else
        DefaultAlert(s);
}

AlertHandler SetAlertHandler(AlertHandler handler) {
    std::lock_guard lk(g_alertMutex);
    // Returns the previous handler, so a caller can restore it afterwards.
    return std::exchange(g_alertHandler, std::move(handler));
}
