/*
 * Turns printf-style formats that may carry an '@' conversion and a "{...}" mark after '%' into
 * plain printf formats, and vformat then prints into a std::string. rewrite walks each conversion,
 * counting the arguments it consumes (a '*' width or precision takes one of its own), so each
 * padding it records names the right argument; the caller pads those texts with padText by visible
 * characters before printing.
 */
#include "platform/format.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vorlane::platform::detail {
namespace {

constexpr std::string_view kFlags = "-+ #0'";
constexpr std::string_view kLengths = "hlLqjzt";

// Characters as a reader counts them: grapheme clusters (a letter with its
// combining accent is one); code points when the break iterator is unavailable.
size_t visibleLength(std::string_view text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator, each code point counts as one character.
  if (U_FAILURE(status) || !it) return size_t(u.countChar32());
  it->setText(u);
  size_t n = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++n;
  return n;
}

}  // namespace

RewrittenFormat rewrite(std::string_view fmt) {
  RewrittenFormat out;
  out.format.reserve(fmt.size());
  size_t argument = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    // A '%' that is the last character is copied as it stands.
    if (c != '%' || i + 1 >= fmt.size()) {
      out.format.push_back(c);
      continue;
    }
    if (fmt[i + 1] == '%') {
      out.format += "%%";
      ++i;
      continue;
    }
    size_t j = i + 1;
    // For example "%{public}d" becomes "%d": everything up to the first '}' is skipped.
    if (fmt[j] == '{') {  // a privacy mark: dropped
      const size_t close = fmt.find('}', j);
      if (close == std::string_view::npos) {
        out.format.append(fmt.substr(i));
        break;
      }
      j = close + 1;
    }
    // flags, width, precision, length, conversion
    const size_t flagsAt = j;
    while (j < fmt.size() && kFlags.find(fmt[j]) != std::string_view::npos) ++j;
    const std::string_view flags = fmt.substr(flagsAt, j - flagsAt);
    const size_t widthAt = j;
    if (j < fmt.size() && fmt[j] == '*') {
      ++j;
      // '*' is only taken as the width when it comes right after the flags.
      ++argument;  // the width is an argument of its own
    } else {
      while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) ++j;
    }
    const std::string_view width = fmt.substr(widthAt, j - widthAt);
    const size_t precisionAt = j;
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      if (j < fmt.size() && fmt[j] == '*') {
        ++j;
        ++argument;
      } else {
        while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) ++j;
      }
    }
    const std::string_view precision = fmt.substr(precisionAt, j - precisionAt);
    const size_t lengthAt = j;
    while (j < fmt.size() && kLengths.find(fmt[j]) != std::string_view::npos) ++j;
    const std::string_view length = fmt.substr(lengthAt, j - lengthAt);
    // For example "abc %5" has no conversion character, so "%5" is copied unchanged and the scan
    // ends.
    if (j >= fmt.size()) {  // an unfinished conversion: left as written
      out.format.append(fmt.substr(i));
      break;
    }
    const char conversion = fmt[j];
    out.format.push_back('%');
    // For example "%-10@" as argument 2 records {2, 10, left-aligned} and emits "%s", keeping only
    // the precision; printf would pad by bytes, so flags and width are dropped. A "*" width keeps
    // its normal form and becomes "%*s".
    if (conversion == '@' && !width.empty() && width != "*") {
      // Padded before printf sees it, by characters rather than bytes.
      out.textWidths.push_back({argument, size_t(std::stoul(std::string(width))),
                                flags.find('-') != std::string_view::npos});
      out.format.append(precision);
      out.format.push_back('s');
    } else {
      out.format.append(flags);
      out.format.append(width);
      out.format.append(precision);
      out.format.append(length);
      out.format.push_back(conversion == '@' ? 's' : conversion);
    }
    ++argument;
    // The loop's ++i then steps past the conversion character.
    i = j;
  }
  return out;
}

std::string rewriteFormat(std::string_view fmt) { return rewrite(fmt).format; }

std::string padText(std::string_view text, size_t width, bool leftAligned) {
  const size_t length = visibleLength(text);
  // Text already at or past the width comes back whole and is never cut.
  if (length >= width) return std::string(text);
  const std::string fill(width - length, ' ');
  return leftAligned ? std::string(text) + fill : fill + std::string(text);
}

std::string vformat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures, on a copy, because it uses up the va_list; a result of zero or
  // less (empty output or an encoding error) gives an empty string.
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
