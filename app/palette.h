// The colours of every window of the application (hexadecimal RGB).
#pragma once

namespace lumvale {

inline constexpr const char* C_INDIGO = "#4F46E5";    // accent: primary buttons, info badges, progress, switches
inline constexpr const char* C_INDIGO_D = "#4338ca";  // hover of primary buttons
inline constexpr const char* C_INK = "#0f172a";       // main text
inline constexpr const char* C_MUT = "#64748b";       // secondary text, section titles
inline constexpr const char* C_FAINT = "#94a3b8";     // faint text, lights in the unknown state
inline constexpr const char* C_CARD = "#ffffff";      // card background
inline constexpr const char* C_BG = "#f4f6fb";        // window background
inline constexpr const char* C_LINE = "#e3e8f0";      // borders, hover of soft buttons
inline constexpr const char* C_SOFT = "#eef1f7";      // soft fills, hover of secondary buttons
inline constexpr const char* C_OK = "#0f9d58";        // success
inline constexpr const char* C_WARN = "#b45309";      // warnings, the syncing badge
inline constexpr const char* C_DANGER = "#dc2626";    // errors, red lights, error texts

}  // namespace lumvale
