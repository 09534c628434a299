// UTF-8 and the UTF-16 of the Windows API, for the Windows implementations
// of the platform layer.
#pragma once

#include <string>
#include <string_view>

namespace lumvale::platform {

// Ill-formed input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace lumvale::platform
