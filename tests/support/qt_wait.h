// Waiting in the desktop tests while the Qt event loop keeps running.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>

namespace zv::test {

// Runs the event loop until `pred` holds or the time is up; the last value of `pred`.
template <class Pred>
bool SpinUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop for `span`.
inline void Spin(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace zv::test
