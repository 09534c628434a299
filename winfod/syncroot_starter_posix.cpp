#include "winfod/syncroot_starter.h"

namespace lumvale::winfod {

// No Cloud Files API here: the starter stays unset.
void install_windows_syncroot_starter() {}

}  // namespace lumvale::winfod
