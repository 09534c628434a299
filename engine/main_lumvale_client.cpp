// lumvale_client: the sync engine's console program (init, sync, status).
#include <iostream>

#include "engine/cli.h"

int main(int argc, char** argv) {
    return lumvale::run_client(argc, argv, lumvale::client_commands(), std::cout, std::cerr);
}
