#include "platform/text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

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

std::string lowercased(std::string_view text) {
  icu::UnicodeString u = fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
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

}  // namespace vorlane::platform::text
