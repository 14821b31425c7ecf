// Polling wait with a deadline, for tests that must fail rather than hang.
#pragma once

#include <chrono>
#include <thread>

namespace zv::test {

// Calls pred every millisecond until it returns true (true) or the time is up (false).
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zv::test
