// Runs a call that could deadlock with a deadline: on time-out the test binary aborts with a
// message naming the call, so that a deadlock fails the test instead of hanging the run.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

namespace zv::test {

template <class F>
auto WithDeadline(const char* what, F&& f,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto fut = std::async(std::launch::async, std::forward<F>(f));
    if (fut.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s did not return within %lld ms\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    return fut.get();
}

}  // namespace zv::test
