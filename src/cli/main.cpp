#include <cstdio>
#include <cstring>

// The command tree arrives with the tool's commands; until then the tool answers --version and
// --help and refuses everything else as a usage error.
int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0)) {
    std::printf("%s\n", TOLVANE_VERSION);
    return 0;
  }
  if (argc == 1 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
    std::printf("USAGE: tolvane [--version] [--help]\n");
    return 0;
  }
  std::fprintf(stderr, "Error: Unknown option '%s'\nUSAGE: tolvane [--version] [--help]\n", argv[1]);
  return 64;
}
