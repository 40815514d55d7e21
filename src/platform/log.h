#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/text.h"

namespace vorlane {

namespace log_detail {
// A text argument with its control characters replaced; anything else as it is.
template <typename T>
decltype(auto) loggable(const T& value) {
  if constexpr (platform::detail::isText<std::decay_t<T>>)
    return platform::text::withoutControlCharacters(platform::detail::held(value));
  else
    return (value);
}
}  // namespace log_detail

enum class LogLevel { Default, Error, Fault };

// One logger of the system log: the subsystem "com.quessa.agent" and a category.
// Lines go to journald (subsystem and category as fields; default, error and fault
// as notice, error and critical), or to standard error where there is no journal.
// Usable from any thread; never from the real-time render path.
class Logger {
 public:
  explicit Logger(std::string category) : category_(std::move(category)) {}
  const std::string& category() const { return category_; }

  // `fmt` is printf-style with the unified log's privacy marks (`%{public}s`). Every
  // text argument has its control characters replaced: names, keys and errors come
  // from users, files and peers, and a line end in one would forge a line of its own.
  template <typename... Args>
  void log(LogLevel level, std::string_view fmt, const Args&... args) const {
    write(level, platform::format(fmt, log_detail::loggable(args)...));
  }
  template <typename... Args>
  void notice(std::string_view fmt, const Args&... args) const {
    log(LogLevel::Default, fmt, args...);
  }
  template <typename... Args>
  void error(std::string_view fmt, const Args&... args) const {
    log(LogLevel::Error, fmt, args...);
  }
  template <typename... Args>
  void fault(std::string_view fmt, const Args&... args) const {
    log(LogLevel::Fault, fmt, args...);
  }

 private:
  // Every line comes through `log`, which makes its texts safe.
  void write(LogLevel level, const std::string& text) const;

  std::string category_;
};

// The program's only loggers.
struct Log {
  static constexpr const char* kSubsystem = "com.quessa.agent";
  static const Logger& engine();
  static const Logger& device();
  static const Logger& config();
  static const Logger& lifecycle();
};

struct LogLine {
  std::string category;
  LogLevel level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

// While alive, every line is kept here as well (tests assert exact lines).
class LogCapture {
 public:
  LogCapture();
  // Also runs `onLine` with each line as it is logged, on the logging thread (it may
  // not log itself): for a test that checks what holds at the moment of each line.
  explicit LogCapture(std::function<void(const LogLine&)> onLine);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  std::vector<std::string> texts() const;
  bool contains(std::string_view text) const;
  void clear();

 private:
  std::function<void(const LogLine&)> onLine_;
  const std::function<void(const LogLine&)>* previousHook_ = nullptr;
};

}  // namespace vorlane
