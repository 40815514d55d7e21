#include "platform/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace vorlane::platform::detail {

std::string rewriteFormat(std::string_view fmt) {
  std::string out;
  out.reserve(fmt.size());
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    out.push_back(c);
    if (c != '%' || i + 1 >= fmt.size()) continue;
    if (fmt[i + 1] == '%') {
      out.push_back('%');
      ++i;
    } else if (fmt[i + 1] == '@') {
      out.push_back('s');
      ++i;
    } else if (fmt[i + 1] == '{') {
      const size_t close = fmt.find('}', i + 1);
      if (close != std::string_view::npos) i = close;
    }
  }
  return out;
}

std::string vformat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace vorlane::platform::detail
