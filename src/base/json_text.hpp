// An exact JSON text writer: the compact form (no blank anywhere) or the pretty form (two blanks
// of indentation per level, no final line feed), with doubles in their shortest round-trip form
// and strings escaped only where JSON requires it. Objects are written in the order in which
// nlohmann::json iterates them: by the UTF-8 bytes of their keys.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace fw {

// A double in the shortest form that reads back as the same value. Between 1e-4 and 1e16 it is
// written without exponent and always with a digit after the point ("1.0", "0.85"); outside that
// range in exponent form ("1e+16", "2.5e-05"). NaN and infinities are written as null.
void append_json_double(std::string& out, double value);

// Quotation mark, backslash and control characters escaped; every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

class JsonTextWriter {
public:
    // With a limit, writing stops early once the text is longer than the limit.
    explicit JsonTextWriter(bool pretty, std::size_t limit = std::string::npos)
        : pretty_(pretty), limit_(limit) {}

    bool over_limit() const { return out_.size() > limit_; }
    std::string take() && { return std::move(out_); }

    // Containers written member by member: begin('{'), then element(level + 1, first), key(),
    // a value for each member, then end('}', level, empty).
    void begin(char bracket) { out_ += bracket; }
    void end(char bracket, int level, bool empty);
    // Starts an element of a container at `level`: separator, line break and indentation.
    void element(int level, bool first);
    void key(std::string_view name);

    void string(std::string_view text) { append_json_string(out_, text); }
    void number(double value) { append_json_double(out_, value); }
    void null() { out_ += "null"; }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    // A whole value tree at `level`.
    void value(const nlohmann::json& value, int level);

private:
    void newline(int level);

    bool pretty_;
    std::size_t limit_;
    std::string out_;
};

} // namespace fw
