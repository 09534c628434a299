// lumvale_client: the sync engine's console program (init, sync, status).
#include <iostream>

#include "engine/cli.h"
#include "engine/kill_point.h"

int main(int argc, char** argv) {
    lumvale::arm_kill_points_from_env();
    return lumvale::run_client(argc, argv, lumvale::client_commands(), std::cout, std::cerr, std::cin);
}
