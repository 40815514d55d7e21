#include "cli/locale_dates.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>

namespace vorlane::Diagnostics {
namespace {

// The user's locale as the environment names it (LC_ALL, LC_TIME, LANG), e.g. "de_DE.UTF-8".
icu::Locale namedLocale() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string name(value);
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") return icu::Locale("en_US_POSIX");
    return icu::Locale(name.c_str());
  }
  return icu::Locale::getDefault();
}

// A name ICU cannot read gives a bogus locale, which its formatters do not survive:
// dates are then written the root locale's way.
icu::Locale userLocale() {
  icu::Locale locale = namedLocale();
  return locale.isBogus() ? icu::Locale::getRoot() : locale;
}

}  // namespace

ShortDateTimeFormatter::ShortDateTimeFormatter()
    : formatter_(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort,
                                                         userLocale())) {}

ShortDateTimeFormatter::~ShortDateTimeFormatter() = default;

std::string ShortDateTimeFormatter::format(double unixSeconds) const {
  if (!formatter_) return "—";
  icu::UnicodeString text;
  formatter_->format(static_cast<UDate>(unixSeconds * 1000.0), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace vorlane::Diagnostics
