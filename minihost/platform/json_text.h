// Text as a JSON string.
#pragma once

#include <cstdio>
#include <string>

namespace minihost {

// A JSON string that also cannot end an HTML script element it sits in:
// "<", ">" and "&" travel as escapes, as do the control characters.
inline std::string JsonText(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace minihost
