/*
 * Passes argv, program name included, to run_shell, which never returns.
 */
#include <string>
#include <vector>

#include "main/run_shell.h"

int main(int argc, char** argv) {
  tovaren::run_shell(std::vector<std::string>(argv, argv + argc));
}
