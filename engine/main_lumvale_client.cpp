// lumvale_client: the sync engine's console program (init, sync, status).
#include <cstdlib>
#include <iostream>

#include "diag/console_level.h"
#include "diag/log.h"
#include "engine/cli.h"
#include "engine/kill_point.h"

int main(int argc, char** argv) {
    // The program speaks in its own lines, one per failure; the log's
    // entries join them on standard error only when LUMVALE_LOG_LEVEL asks.
    const char* level = std::getenv(lumvale::LOG_LEVEL_ENV);
    if (!level || !*level) lumvale::log.clear_handlers();
    lumvale::arm_kill_points_from_env();
    return lumvale::run_client(argc, argv, lumvale::client_commands(), std::cout, std::cerr, std::cin);
}
