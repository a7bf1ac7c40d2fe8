/*
 * Hands the arguments after the program name to SimCommand.
 */
#include <string>
#include <vector>

#include "sim/server.h"

int main(int argc, char** argv) { return torvex::sim::SimCommand(std::vector<std::string>(argv + 1, argv + argc)); }
