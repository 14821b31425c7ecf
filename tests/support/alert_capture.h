// Captures the texts passed to alert() for the lifetime of the object, then puts the previous
// handler back.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "media/log.h"

namespace zv::test {

class AlertCapture {
  public:
    AlertCapture()
        : previous_(SetAlertHandler([this](const std::string& text) {
              std::lock_guard lk(mu_);
              texts_.push_back(text);
          })) {}
    ~AlertCapture() { SetAlertHandler(std::move(previous_)); }
    AlertCapture(const AlertCapture&) = delete;
    AlertCapture& operator=(const AlertCapture&) = delete;

    std::vector<std::string> Texts() const {
        std::lock_guard lk(mu_);
        return texts_;
    }
    size_t Count() const {
        std::lock_guard lk(mu_);
        return texts_.size();
    }
    // The last text, or "" when none was shown.
    std::string Last() const {
        std::lock_guard lk(mu_);
        return texts_.empty() ? std::string() : texts_.back();
    }
    void Clear() {
        std::lock_guard lk(mu_);
        texts_.clear();
    }

  private:
    mutable std::mutex mu_;
    std::vector<std::string> texts_;
    AlertHandler previous_;
};

}  // namespace zv::test
