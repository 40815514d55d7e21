#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/text.h"

namespace vorlane {

namespace platform {
class Clock;
}

namespace log_detail {
// A text argument is logged this long at most: a key, a name, a URL or an error can
// come from outside at any length, and a journal entry much longer than a few KiB is
// shown as nothing at all. Every format has few enough texts to stay well below that.
inline constexpr size_t kMaxTextBytes = 512;

// A text argument cut to `kMaxTextBytes` and with its control characters replaced;
// anything else as it is.
template <typename T>
decltype(auto) loggable(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (platform::detail::isText<D>) {
    std::string_view text;
    if constexpr (std::is_pointer_v<D>)
      text = value ? std::string_view(value) : std::string_view("(null)");
    else
      text = value;
    return platform::text::withoutControlCharacters(platform::text::shortenedToBytes(text, kMaxTextBytes));
  } else {
    return (value);
  }
}
}  // namespace log_detail

enum class LogLevel { Default, Error, Fault };

// One logger of the system log: the subsystem "com.quessa.agent" and a category.
// Lines go to journald (subsystem and category as fields; default, error and fault
// as notice, error and critical), or to standard error where there is no journal,
// each after its local time to the millisecond (the journal keeps its own).
// Usable from any thread; never from the real-time render path.
class Logger {
 public:
  static constexpr size_t kMaxTextBytes = log_detail::kMaxTextBytes;

  explicit Logger(std::string category) : category_(std::move(category)) {}
  const std::string& category() const { return category_; }

  // `fmt` is printf-style with the unified log's privacy marks (`%{public}s`). Every
  // text argument is cut to `kMaxTextBytes` ("…" marks the cut) and has its control
  // characters replaced: names, keys, URLs and errors come from users, files and
  // peers, at any length, and a line end in one would forge a line of its own.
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

  // The line written to standard error for `text`, timed by `clock`:
  // "2026-12-18 06:01:02.345 [com.quessa.agent:Engine] default: text".
  std::string standardErrorLine(LogLevel level, const std::string& text, const platform::Clock& clock) const;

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
