/*
 * Turns values into JSON text appended to one string: append_json_double and append_json_string
 * format the scalar leaves, and JsonTextWriter builds containers on top of them, either through
 * value(), which walks an nlohmann::json tree by recursion, or through begin, element, key and end
 * called member by member. In pretty form element() and end() put a line break and two blanks per
 * level before each element and before the closing bracket of a non-empty container; in compact
 * form only the commas remain. Once the text passes the limit, value() writes no further elements,
 * so the result may be cut off.
 */
#include "base/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace fw {

namespace {

// Twenty-four bytes hold the longest 64-bit integer text (twenty characters for the most negative
// int64_t), so to_chars cannot fail and res.ptr marks the end of the digits.
template <class Int> void append_integer(std::string& out, Int v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

} // namespace

void append_json_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null"; // JSON has no NaN or infinity
        return;
    }
    char buf[32];
    // With no precision, to_chars gives the shortest digits that read back as v; scientific form
    // lays them out as one digit, an optional point and fraction, 'e', a sign and at least two
    // exponent digits, which the parse below relies on.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf)); // [-]d[.ddd]e±XX
    const std::size_t e = sci.find('e');
    int exponent = 0;
    std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exponent);
    if (sci[e + 1] == '-')
        exponent = -exponent;
    // Numbers below 1e-4 or from 1e16 up keep the scientific text, so 0.000025 is written
    // "2.5e-05".
    if (exponent < -4 || exponent >= 16) {
        out += sci;
        return;
    }
    std::string_view mantissa = sci.substr(0, e);
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits(1, mantissa.front());
    if (mantissa.size() > 2)
        digits += mantissa.substr(2);
    // For 0.85, "8.5e-01" gives digits "85" and point 0, written "0.85"; for 1200, "1.2e+03" gives
    // point 4 past two digits, written "1200.0".
    const int point = exponent + 1; // digits before the decimal point
    const auto ndigits = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point < ndigits) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else {
        out += digits;
        out.append(static_cast<std::size_t>(point - ndigits), '0');
        out += ".0";
    }
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // Bytes from 0x80 up are negative as char, so the unsigned cast keeps them out of this
            // branch and UTF-8 passes through unchanged.
            if (static_cast<unsigned char>(ch) < 0x20) {
                out += "\\u00";
                out += hex[(ch >> 4) & 0xF];
                out += hex[ch & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// An empty container closes right after its opening bracket, "[]", since no line break is added
// inside it.
void JsonTextWriter::end(char bracket, int level, bool empty) {
    if (!empty)
        newline(level);
    out_ += bracket;
}

void JsonTextWriter::element(int level, bool first) {
    if (!first)
        out_ += ',';
    newline(level);
}

void JsonTextWriter::key(std::string_view name) {
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
}

void JsonTextWriter::value(const nlohmann::json& v, int level) {
    using json = nlohmann::json;
    switch (v.type()) {
    case json::value_t::boolean:
        boolean(v.get<bool>());
        break;
    case json::value_t::number_integer:
        append_integer(out_, v.get<std::int64_t>());
        break;
    case json::value_t::number_unsigned:
        append_integer(out_, v.get<std::uint64_t>());
        break;
    case json::value_t::number_float:
        number(v.get<double>());
        break;
    case json::value_t::string:
        string(v.get_ref<const std::string&>());
        break;
    case json::value_t::array: {
        begin('[');
        bool first = true;
        for (const auto& item : v) {
            if (over_limit())
                return;
            element(level + 1, first);
            value(item, level + 1);
            first = false;
        }
        end(']', level, first);
        break;
    }
    case json::value_t::object: {
        begin('{');
        bool first = true;
        // The objects of nlohmann::json iterate in key order, which for std::string is the byte
        // order of the UTF-8 keys.
        for (const auto& [name, item] : v.items()) {
            if (over_limit())
                return;
            element(level + 1, first);
            key(name);
            value(item, level + 1);
            first = false;
        }
        end('}', level, first);
        break;
    }
    default:
        null(); // null (binary and discarded values do not come from JSON text)
        break;
    }
}

void JsonTextWriter::newline(int level) {
    if (!pretty_)
        return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(2 * level), ' ');
}

} // namespace fw
