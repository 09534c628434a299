#include "base/version.h"

namespace lumvale {

// LUMVALE_VERSION is set for this file alone (base/CMakeLists.txt), so a new
// version recompiles nothing else.
const char VERSION[] = LUMVALE_VERSION;

}  // namespace lumvale
