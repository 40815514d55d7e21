#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace vorlane::platform {

// printf-style formatting for log lines and command-line output. Beside the C
// conversions it takes the unified log's privacy marks (`%{public}s`,
// `%{private}d`, …: the mark is dropped) and `%@`, a text. Text arguments may be
// std::string, std::string_view or const char*.
namespace detail {
std::string rewriteFormat(std::string_view fmt);
std::string vformat(const char* fmt, ...);

template <typename T>
decltype(auto) cArg(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v.c_str();
  else
    return v;
}
}  // namespace detail

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  const std::string rewritten = detail::rewriteFormat(fmt);
  // string_views become owned strings first, so every text reaches printf terminated.
  [[maybe_unused]] auto owned = [](const auto& v) -> decltype(auto) {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::string_view>)
      return std::string(v);
    else
      return (v);
  };
  return [&](const auto&... held) { return detail::vformat(rewritten.c_str(), detail::cArg(held)...); }(
      owned(args)...);
}

}  // namespace vorlane::platform
