/*
 * Turns the four macros supplied by the build into typed constants with one definition each; a
 * missing macro stops compilation.
 */
#include "app/conf/build_settings.h"

#if !defined(LUMVALE_DEFAULT_SERVER) || !defined(LUMVALE_HELP_URL) || !defined(LUMVALE_APP_ID) || \
    !defined(LUMVALE_FROZEN)
#error "the build settings come from app/conf/CMakeLists.txt"
#endif

namespace lumvale {

const char* const DEFAULT_SERVER = LUMVALE_DEFAULT_SERVER;
const char* const HELP_URL = LUMVALE_HELP_URL;
const char* const APP_ID = LUMVALE_APP_ID;
const bool FROZEN = LUMVALE_FROZEN != 0;

}  // namespace lumvale
