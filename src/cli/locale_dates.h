#pragma once

// Dates as the user's locale writes them in its short date and short time styles.

#include <memory>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace vorlane::Diagnostics {

class ShortDateTimeFormatter {
 public:
  ShortDateTimeFormatter();
  ~ShortDateTimeFormatter();
  ShortDateTimeFormatter(const ShortDateTimeFormatter&) = delete;
  ShortDateTimeFormatter& operator=(const ShortDateTimeFormatter&) = delete;

  // A moment in Unix seconds, in the local time zone.
  std::string format(double unixSeconds) const;

 private:
  std::unique_ptr<icu::DateFormat> formatter_;
};

}  // namespace vorlane::Diagnostics
