/*
 * Turns a megabyte count into a label, leaving only fractional gigabytes to ICU and writing the
 * other numbers as plain integers.
 */
#include "app/state/MegabyteFormat.h"

#include "util/NumberFormat.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace tolvane::app {

namespace {

std::string oneFractionDigit(double value, std::string_view localeName) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(std::string(localeName).c_str());
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, status));
  // ICU reports failure through the status or a null format; the label then falls back to
  // formatFixed, without the locale.
  if (U_FAILURE(status) || format == nullptr) return formatFixed(value, 1);
  // Minimum and maximum together force exactly one digit: 1025 MB is about 1.001 GB and shows as
  // "1.0 GB".
  format->setMinimumFractionDigits(1);
  format->setMaximumFractionDigits(1);
  icu::UnicodeString text;
  format->format(value, text);
  std::string out;
  text.toUTF8String(out);
  return out.empty() ? formatFixed(value, 1) : out;
}

}  // namespace

std::string formatMegabytes(std::int64_t megabytes, std::string_view localeName) {
  if (megabytes < 1024) return formatInteger(megabytes) + " MB";
  const double gigabytes = static_cast<double>(megabytes) / 1024.0;
  if (megabytes % 1024 == 0) return formatInteger(megabytes / 1024) + " GB";
  return oneFractionDigit(gigabytes, localeName) + " GB";
}

}  // namespace tolvane::app
