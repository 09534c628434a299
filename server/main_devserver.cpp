/*
 * The process entry point; run_cli's result becomes the exit status.
 */
#include "server/cli.h"

int main(int argc, char** argv) { return lumvale::server::run_cli(argc, argv); }
