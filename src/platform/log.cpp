#include "platform/log.h"

#include <systemd/sd-journal.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/clock.h"

namespace vorlane {
namespace {

std::mutex captureMutex;
std::vector<LogLine>* captured = nullptr;  // guarded by captureMutex
std::atomic<int> captureDepth{0};
const std::function<void(const LogLine&)>* captureHook = nullptr;  // guarded by captureMutex

bool journalAvailable() {
  static const bool available = std::filesystem::exists("/run/systemd/journal/socket");
  return available;
}

int priorityOf(LogLevel level) {
  switch (level) {
    case LogLevel::Default: return LOG_NOTICE;
    case LogLevel::Error: return LOG_ERR;
    case LogLevel::Fault: return LOG_CRIT;
  }
  return LOG_NOTICE;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Default: return "default";
    case LogLevel::Error: return "error";
    case LogLevel::Fault: return "fault";
  }
  return "default";
}

// `unixTime` as local time to the millisecond: "2026-12-18 06:01:02.345".
std::string localTimestamp(double unixTime) {
  const auto ms = static_cast<int64_t>(std::llround(unixTime * 1000.0));
  int64_t seconds = ms / 1000;
  int64_t millis = ms % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&whole, &local)) return "????-??-?? ??:??:??.???";
  char text[48];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
  return text;
}

}  // namespace

std::string Logger::standardErrorLine(LogLevel level, const std::string& text, const platform::Clock& clock) const {
  return localTimestamp(clock.unixTime()) + " [" + Log::kSubsystem + ":" + category_ + "] " + levelName(level) + ": " +
         text;
}

void Logger::write(LogLevel level, const std::string& text) const {
  if (captureDepth.load(std::memory_order_acquire) > 0) {
    std::lock_guard g(captureMutex);
    if (captured) captured->push_back({category_, level, text});
    if (captureHook) (*captureHook)(LogLine{category_, level, text});
    return;  // captured lines stay out of the system log
  }
  if (journalAvailable()) {
    sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", priorityOf(level), "SYSLOG_IDENTIFIER=vorlane",
                    "VORLANE_SUBSYSTEM=%s", Log::kSubsystem, "VORLANE_CATEGORY=%s", category_.c_str(), nullptr);
  } else {
    const std::string line = standardErrorLine(level, text, platform::Clock::system()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

const Logger& Log::engine() {
  static const Logger l("Engine");
  return l;
}
const Logger& Log::device() {
  static const Logger l("Device");
  return l;
}
const Logger& Log::config() {
  static const Logger l("Config");
  return l;
}
const Logger& Log::lifecycle() {
  static const Logger l("Lifecycle");
  return l;
}

LogCapture::LogCapture() {
  std::lock_guard g(captureMutex);
  if (!captured) captured = new std::vector<LogLine>();
  captured->clear();
  captureDepth.fetch_add(1, std::memory_order_acq_rel);
}

LogCapture::LogCapture(std::function<void(const LogLine&)> onLine) : LogCapture() {
  std::lock_guard g(captureMutex);
  onLine_ = std::move(onLine);
  previousHook_ = captureHook;
  captureHook = &onLine_;
}

LogCapture::~LogCapture() {
  std::lock_guard g(captureMutex);
  if (captureHook == &onLine_) captureHook = previousHook_;
  if (captureDepth.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete captured;
    captured = nullptr;
  }
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard g(captureMutex);
  return captured ? *captured : std::vector<LogLine>{};
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (auto& l : lines()) out.push_back(l.text);
  return out;
}

bool LogCapture::contains(std::string_view text) const {
  auto all = lines();
  return std::any_of(all.begin(), all.end(), [&](const LogLine& l) { return l.text == text; });
}

void LogCapture::clear() {
  std::lock_guard g(captureMutex);
  if (captured) captured->clear();
}

}  // namespace vorlane
