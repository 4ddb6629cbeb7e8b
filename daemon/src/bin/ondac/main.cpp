/*
 * Hands the process's arguments to the entry and returns its result as the exit status.
 */
#include "ondac/entry.hpp"

int main(int argc, char** argv) { return ondac::cli::main_entry(argc, argv); }
