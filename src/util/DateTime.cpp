/*
 * Reads and writes points in time in one ISO 8601 shape, with or without a fraction. The public
 * functions share parse and format and pick the form with a flag. Parsing checks the layout first,
 * then the ranges and the calendar, and last takes the zone offset away to reach UTC.
 */
#include "util/DateTime.h"

#include <cstdio>

namespace tolvane {
namespace {

using namespace std::chrono;

// Takes exactly `count` ASCII digits, so signs, blanks and short text fail. After a failure
// `value` may hold a partial number and must not be used.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Parses "YYYY-MM-DDTHH:MM:SS", then an optional fraction, then the zone. `fraction` tells whether
// the fraction must be present (true) or absent (false).
std::optional<Timestamp> parse(std::string_view text, bool fraction) {
  int year, month, day, hour, minute, second;
  // The year's digits check their own bounds; the length test then has to come before the
  // separators are indexed, the last of them at 16.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  int millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    if (!fraction) return std::nullopt;
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the third are cut, not rounded (".2509" gives 250), but still count towards
      // the limit of nine.
      if (count < 3) millis = millis * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0 || count > 9) return std::nullopt;
    // Scales a short fraction to milliseconds: ".5" is read as 5 and becomes 50, then 500.
    for (std::size_t k = count; k < 3; ++k) millis *= 10;
  } else if (fraction) {
    return std::nullopt;
  }
  int offsetMinutes = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '+' ? 1 : -1;
    int oh, om;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' || !digits(text, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offsetMinutes = sign * (oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // The digits cannot give negative numbers, so the time needs upper bounds only. A leap second
  // (60) is refused; day 0 or 30 February is left to ymd.ok() below.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{unsigned(month)}, std::chrono::day{unsigned(day)}};
  if (!ymd.ok()) return std::nullopt;
  // A zone east of UTC is ahead of it, so its offset is subtracted: 2025-03-01T00:30:00+01:00
  // becomes 23:30 on 28 February.
  const auto time = sys_days{ymd} + hours{hour} + minutes{minute} + std::chrono::seconds{second} + milliseconds{millis} -
                    minutes{offsetMinutes};
  return time_point_cast<milliseconds>(time);
}

std::string format(sys_time<milliseconds> time, bool fraction) {
  // floor, unlike a cast, also rounds down before 1970, which keeps the time of day from being
  // negative: -1 ms is 1969-12-31 at 23:59:59.999.
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss hms{time - day};
  char buffer[40];
  if (fraction) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()),
                  int(hms.subseconds().count()));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
  }
  return buffer;
}

}  // namespace

Timestamp nowTimestamp() { return time_point_cast<milliseconds>(system_clock::now()); }

std::string iso8601String(Timestamp time) { return format(time, true); }

std::optional<Timestamp> parseIso8601(std::string_view text) { return parse(text, true); }

std::string iso8601WholeSeconds(Seconds time) { return format(time_point_cast<milliseconds>(time), false); }

std::optional<Seconds> parseIso8601WholeSeconds(std::string_view text) {
  const auto parsed = parse(text, false);
  if (!parsed) return std::nullopt;
  // Loses nothing: this form has no fraction, and zone offsets are whole minutes.
  return time_point_cast<seconds>(*parsed);
}

}  // namespace tolvane
