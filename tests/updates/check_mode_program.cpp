// A program with the check mode of the real one, for the tests of the check
// run: "--version" prints the version; anything else ends with status 3.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tovaren 0.1.14\n");
    return 0;
  }
  return 3;
}
