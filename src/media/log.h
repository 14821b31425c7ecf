// Diagnostics and user alerts.
//
// DebugLog writes printf-style lines to standard error when the environment variable
// ZOVIDADO_DEBUG is set (read once, at the first call). alert() is the one way the program
// shows a message to the user: the window installs a handler that opens a message box, the
// command line keeps the default (a line on standard error), tests capture the texts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Writes the formatted text to standard error when debugging output is on.
void DebugLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether ZOVIDADO_DEBUG is set.
bool DebugLogEnabled();

// Shows a message to the user through the current handler. Safe from any thread; the handler
// is called on the calling thread.
void alert(std::string_view text);

using AlertHandler = std::function<void(const std::string&)>;

// Replaces the process-wide handler and returns the previous one. An empty handler restores
// the default (standard error).
AlertHandler SetAlertHandler(AlertHandler handler);
