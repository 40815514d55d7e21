#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlane::platform {

// printf-style formatting for log lines and command-line output. Beside the C
// conversions it takes the unified log's privacy marks (`%{public}s`,
// `%{private}d`, …: the mark is dropped) and `%@`, a text. Text arguments may be
// std::string, std::string_view or const char*.
//
// A width on `%@` (`%-14@`, `%8@`) counts characters as the reader sees them
// (grapheme clusters of the UTF-8 text), not bytes; a longer text is never cut.
namespace detail {

// A `%@` that carries a width: which argument it takes and how to pad it.
struct TextWidth {
  size_t argument;
  size_t width;
  bool leftAligned;
};

struct RewrittenFormat {
  std::string format;                 // for vsnprintf: `%@` as `%s`, marks and text widths dropped
  std::vector<TextWidth> textWidths;  // in argument order
};

RewrittenFormat rewrite(std::string_view fmt);
// The old entry point, kept for callers that need only the rewritten text.
std::string rewriteFormat(std::string_view fmt);
std::string vformat(const char* fmt, ...);
// `text` padded with spaces to `width` characters; never shortened.
std::string padText(std::string_view text, size_t width, bool leftAligned);

template <typename T>
decltype(auto) cArg(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v.c_str();
  else
    return v;
}

template <typename T>
constexpr bool isText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                        std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

// Texts become owned strings, so that every text reaches printf terminated and can be
// padded. A NaN loses its sign bit and prints as "nan": the one that 0/0 makes carries
// it on this processor, and "-nan" says nothing more.
template <typename T>
auto held(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (isText<D>) {
    if constexpr (std::is_pointer_v<D>)
      return v ? std::string(v) : std::string("(null)");
    else
      return std::string(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    return std::isnan(v) ? std::fabs(v) : v;
  } else {
    return v;
  }
}

template <typename Tuple, size_t... I>
void padTexts(Tuple& values, const std::vector<TextWidth>& widths, std::index_sequence<I...>) {
  for (const TextWidth& w : widths) {
    (
        [&] {
          if constexpr (std::is_same_v<std::tuple_element_t<I, Tuple>, std::string>)
            if (w.argument == I) std::get<I>(values) = padText(std::get<I>(values), w.width, w.leftAligned);
        }(),
        ...);
  }
}
}  // namespace detail

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  const detail::RewrittenFormat rewritten = detail::rewrite(fmt);
  auto values = std::make_tuple(detail::held(args)...);
  if (!rewritten.textWidths.empty())
    detail::padTexts(values, rewritten.textWidths, std::index_sequence_for<Args...>{});
  return std::apply(
      [&](const auto&... v) { return detail::vformat(rewritten.format.c_str(), detail::cArg(v)...); }, values);
}

}  // namespace vorlane::platform
