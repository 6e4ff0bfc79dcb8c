// The three forms of an HTTP date, read strictly left to right.
#include "platform/http_date.h"

#include <array>

namespace velmar::platform {

namespace {

// Reads an HTTP date from left to right; every step fails without moving on
// a mismatch.
class DateScan {
 public:
  explicit DateScan(std::string_view s) : s_(s) {}

  bool done() const { return i_ == s_.size(); }
  bool literal(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  // Exactly n decimal digits.
  bool digits(size_t n, int* v) {
    if (s_.size() - i_ < n) return false;
    int x = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      x = x * 10 + (c - '0');
    }
    *v = x;
    i_ += n;
    return true;
  }
  // One or more ASCII letters (a day name).
  bool letters() {
    size_t k = i_;
    while (k < s_.size() && ((s_[k] >= 'A' && s_[k] <= 'Z') || (s_[k] >= 'a' && s_[k] <= 'z'))) {
      ++k;
    }
    if (k == i_) return false;
    i_ = k;
    return true;
  }
  // A three-letter month name; *m from 1.
  bool month(int* m) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (size_t k = 0; k < kMonths.size(); ++k) {
      if (literal(kMonths[k])) {
        *m = static_cast<int>(k) + 1;
        return true;
      }
    }
    return false;
  }
  bool clock(int* h, int* mi, int* sec) {
    return digits(2, h) && literal(":") && digits(2, mi) && literal(":") && digits(2, sec);
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

struct CivilTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool imfFixdate(std::string_view s, CivilTime* t) {
  DateScan p(s);
  return p.letters() && p.literal(", ") && p.digits(2, &t->Day) && p.literal(" ") &&
         p.month(&t->Month) && p.literal(" ") && p.digits(4, &t->Year) && p.literal(" ") &&
         p.clock(&t->Hour, &t->Minute, &t->Second) && p.literal(" GMT") && p.done();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year before 70 is taken as
// 20xx.
bool rfc850(std::string_view s, CivilTime* t) {
  DateScan p(s);
  int yy = 0;
  if (!(p.letters() && p.literal(", ") && p.digits(2, &t->Day) && p.literal("-") &&
        p.month(&t->Month) && p.literal("-") && p.digits(2, &yy) && p.literal(" ") &&
        p.clock(&t->Hour, &t->Minute, &t->Second) && p.literal(" GMT") && p.done())) {
    return false;
  }
  t->Year = yy < 70 ? 2000 + yy : 1900 + yy;
  return true;
}

// "Sun Nov  6 08:49:37 1994"
bool asctimeDate(std::string_view s, CivilTime* t) {
  DateScan p(s);
  if (!(p.letters() && p.literal(" ") && p.month(&t->Month) && p.literal(" "))) return false;
  const bool dayOk = p.literal(" ") ? p.digits(1, &t->Day) : p.digits(2, &t->Day);
  return dayOk && p.literal(" ") && p.clock(&t->Hour, &t->Minute, &t->Second) && p.literal(" ") &&
         p.digits(4, &t->Year) && p.done();
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<int64_t> ParseHTTPDate(std::string_view s) {
  CivilTime t;
  if (!imfFixdate(s, &t) && !rfc850(s, &t) && !asctimeDate(s, &t)) return std::nullopt;
  if (t.Day < 1 || t.Day > 31 || t.Hour > 23 || t.Minute > 59 || t.Second > 60) {
    return std::nullopt;
  }
  return daysFromCivil(t.Year, t.Month, t.Day) * 86400 + int64_t{t.Hour} * 3600 +
         int64_t{t.Minute} * 60 + t.Second;
}

}  // namespace velmar::platform
