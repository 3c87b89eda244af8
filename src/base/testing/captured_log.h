// Captures the lines of the process logger while it lives. Tests only: header-only, so that
// nothing in the library the daemon links can reach it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace backup_monitor {

class CapturedLog : public LogSink {
 public:
  CapturedLog() { ProcessLogger().SetSink(this); }
  ~CapturedLog() override { ProcessLogger().SetSink(nullptr); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  void Write(std::string_view line, Severity severity) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    severities_.push_back(severity);
  }

  // Each line as written, header included.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Each line's severity, in the order of Lines().
  std::vector<Severity> Severities() const {
    std::lock_guard lock(mu_);
    return severities_;
  }

  // Each line without its date header ("2025/03/05 09:07:03 ") and without its final line break.
  std::vector<std::string> Messages() const {
    constexpr std::size_t kHeaderSize = 20;
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
      std::string m = line.size() >= kHeaderSize ? line.substr(kHeaderSize) : line;
      if (!m.empty() && m.back() == '\n') m.pop_back();
      out.push_back(std::move(m));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<Severity> severities_;
};

}  // namespace backup_monitor
