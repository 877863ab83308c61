/*
 * Validates an RFC 3339 date-time in a single pass: DateTimeReader holds the text and a cursor,
 * number() and expect() move the cursor forward or fail with a reason, and read() calls them in
 * the order of the format's fields. Each field's range is checked right after it is read, so the
 * day check can use the year and month already read, while a seconds value of 60 is only settled
 * at the end, once the offset is known. Only the verdict is returned; the field values are not
 * kept.
 */
#include "base/rfc3339.hpp"

#include <array>
#include <string>

namespace fw {

namespace {

class DateTimeReader {
public:
    explicit DateTimeReader(std::string_view text) : s_(text) {}

    Status read() {
        unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (auto r = number(4, year); !r)
            return r;
        if (auto r = expect("-"); !r)
            return r;
        if (auto r = number(2, month); !r)
            return r;
        if (month < 1 || month > 12)
            return err("month out of range");
        if (auto r = expect("-"); !r)
            return r;
        if (auto r = number(2, day); !r)
            return r;
        // February has 29 days only in leap years, so "2023-02-29" fails here while "2024-02-29"
        // passes.
        if (day < 1 || day > days_in_month(year, month))
            return err("day out of range");
        if (auto r = expect("Tt"); !r)
            return r;
        if (auto r = number(2, hour); !r)
            return r;
        if (hour > 23)
            return err("hour out of range");
        if (auto r = expect(":"); !r)
            return r;
        if (auto r = number(2, minute); !r)
            return r;
        if (minute > 59)
            return err("minute out of range");
        if (auto r = expect(":"); !r)
            return r;
        if (auto r = number(2, second); !r)
            return r;
        if (second > 60)
            return err("second out of range");
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            const std::size_t start = pos_;
            while (pos_ < s_.size() && is_digit(s_[pos_]))
                ++pos_;
            // A point must be followed by at least one digit; the digits themselves are skipped,
            // not stored.
            if (pos_ == start)
                return pos_ == s_.size() ? err("premature end of input") : unexpected();
        }
        if (pos_ == s_.size())
            return err("premature end of input");
        int offset_minutes = 0;
        if (s_[pos_] == 'Z' || s_[pos_] == 'z') {
            ++pos_;
        } else if (s_[pos_] == '+' || s_[pos_] == '-') {
            const int sign = s_[pos_] == '-' ? -1 : 1;
            ++pos_;
            unsigned oh = 0, om = 0;
            if (auto r = number(2, oh); !r)
                return r;
            if (auto r = expect(":"); !r)
                return r;
            if (auto r = number(2, om); !r)
                return r;
            if (oh > 23 || om > 59)
                return err("offset out of range");
            offset_minutes = sign * static_cast<int>(oh * 60 + om);
        } else {
            return unexpected();
        }
        if (pos_ != s_.size())
            return err("trailing input");
        // A leap second can only be the last second of a UTC day.
        if (second == 60) {
            // The local time minus the offset, brought into 0..1439 by adding a day's minutes:
            // "15:59:60-08:00" gives 959 + 480 = 1439, which is 23:59 UTC and passes;
            // "00:29:60+00:30" gives 29 - 30 + 1440 = 1439.
            const int utc = (static_cast<int>(hour * 60 + minute) - offset_minutes + 1440) % 1440;
            if (utc != 23 * 60 + 59)
                return err("second out of range");
        }
        return {};
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    static unsigned days_in_month(unsigned year, unsigned month) {
        static constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30,
                                                          31, 31, 30, 31, 30, 31};
        // Gregorian rule: 2000 is a leap year, 1900 is not.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29 : days[month - 1];
    }

    // Position counts from 1; each caller has already made sure the cursor is inside the text.
    Status unexpected() const {
        return err("unexpected character '" + std::string(1, s_[pos_]) + "' at position " +
                   std::to_string(pos_ + 1));
    }

    // Reads exactly `digits` decimal digits with no sign; at most four are read, so `out` cannot
    // overflow.
    Status number(int digits, unsigned& out) {
        out = 0;
        for (int i = 0; i < digits; ++i, ++pos_) {
            if (pos_ == s_.size())
                return err("premature end of input");
            if (!is_digit(s_[pos_]))
                return unexpected();
            out = out * 10 + static_cast<unsigned>(s_[pos_] - '0');
        }
        return {};
    }

    // One character out of `allowed`.
    Status expect(std::string_view allowed) {
        if (pos_ == s_.size())
            return err("premature end of input");
        if (allowed.find(s_[pos_]) == std::string_view::npos)
            return unexpected();
        ++pos_;
        return {};
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

} // namespace

Status check_rfc3339_date_time(std::string_view text) {
    return DateTimeReader(text).read();
}

} // namespace fw
