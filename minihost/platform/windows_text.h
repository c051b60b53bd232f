// Texts between minihost, which holds paths and messages in UTF-8 on every
// system, and the Windows calls, which take and give UTF-16.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace minihost {

// UTF-8 to UTF-16; an empty text (or one that does not convert) gives "".
std::wstring Widen(std::string_view text);

// UTF-16 to UTF-8.
std::string Narrow(std::wstring_view text);

// The system's text for an error code on one line, without the final
// full stop; "error N" where the system has none.
std::string SystemErrorText(unsigned long code);

}  // namespace minihost

#endif
