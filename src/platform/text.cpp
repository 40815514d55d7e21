#include "platform/text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace vorlane::platform::text {
namespace {

icu::UnicodeString fromUTF8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Decomposes, drops the combining marks that carry diacritics, and case-folds.
icu::UnicodeString foldForMatching(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed = fromUTF8(s);
  if (U_SUCCESS(status)) {
    icu::UnicodeString normalized = nfd->normalize(decomposed, status);
    if (U_SUCCESS(status)) decomposed = normalized;
  }
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  stripped.foldCase();
  return stripped;
}

// The user's locale for ordering. The C/POSIX locale maps to a tailoring that
// orders by code point (upper case before lower case), which is no one's idea of
// alphabetical, so it falls back to the root collation; so does a locale name ICU
// cannot read (it leaves a bogus default locale, whose parts are null).
icu::Locale orderingLocale() {
  const icu::Locale& locale = icu::Locale::getDefault();
  if (locale.isBogus()) return icu::Locale::getRoot();
  const char* variant = locale.getVariant();
  if (!variant || std::string_view(variant) == "POSIX") return icu::Locale::getRoot();
  return locale;
}

// Collators are not shared between threads: each thread keeps its own pair.
struct Collators {
  std::unique_ptr<icu::Collator> caseInsensitive;
  std::unique_ptr<icu::Collator> standard;
  Collators() {
    UErrorCode status = U_ZERO_ERROR;
    caseInsensitive.reset(icu::Collator::createInstance(orderingLocale(), status));
    if (U_FAILURE(status)) caseInsensitive.reset();
    if (caseInsensitive) caseInsensitive->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    standard.reset(icu::Collator::createInstance(orderingLocale(), status));
    if (U_FAILURE(status)) standard.reset();
    if (standard) {
      standard->setStrength(icu::Collator::TERTIARY);
      status = U_ZERO_ERROR;
      standard->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
  }
};

Collators& collators() {
  thread_local Collators c;
  return c;
}

int compareWith(icu::Collator* collator, std::string_view a, std::string_view b) {
  if (!collator) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                   icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

}  // namespace

bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle) {
  const icu::UnicodeString n = foldForMatching(needle);
  if (n.isEmpty()) return false;
  return foldForMatching(haystack).indexOf(n) >= 0;
}

int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b) {
  return compareWith(collators().caseInsensitive.get(), a, b);
}

int compareLocalizedStandard(std::string_view a, std::string_view b) {
  return compareWith(collators().standard.get(), a, b);
}

namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string mapCase(std::string_view text, bool upper) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = fromUTF8(text);
  if (upper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string lowercased(std::string_view text) { return mapCase(text, false); }
std::string uppercased(std::string_view text) { return mapCase(text, true); }

bool equalCaseFolded(std::string_view a, std::string_view b) {
  return fromUTF8(a).caseCompare(fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

bool equalLowercased(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }

bool containsLowercased(std::string_view haystack, std::string_view needle) {
  return lowercased(haystack).find(lowercased(needle)) != std::string::npos;
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;  // a continuation byte, an overlong two-byte lead, or past U+10FFFF
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::u32string lenientCodePoints(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator, size_t limit) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string shortenedToBytes(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t keep = maxBytes;
  // Back off over continuation bytes to the start of the character that would be cut.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string out(text.substr(0, keep));
  out += "…";
  return out;
}

std::string withoutControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // C0, DEL and C1 are the control characters (Cc); the line and paragraph
    // separators end a line for readers that follow Unicode. Each goes whole, however
    // many bytes it takes; bytes that spell no character stay as they are.
    const bool control = c >= 0 && (u_charType(c) == U_CONTROL_CHAR || c == 0x2028 || c == 0x2029);
    if (control)
      out.push_back('?');
    else
      out.append(text.substr(size_t(start), size_t(i - start)));
  }
  return out;
}

}  // namespace vorlane::platform::text
