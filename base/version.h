// The one version number of the whole build (the project's version in the
// top CMakeLists.txt): every program's --version, the log banner and the
// diagnostics report show it.
#pragma once

namespace lumvale {

extern const char VERSION[];

}  // namespace lumvale
