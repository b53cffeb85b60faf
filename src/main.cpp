/*
 * Copies the command line into owned strings and runs the shell.
 */
#include <string>
#include <vector>

#include "lib/lib.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  shell::run(args);
}
