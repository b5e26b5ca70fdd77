// velkor's entry. Until the command tree exists, the program only reports its
// version.
#include <cstdio>
#include <cstring>

#ifndef VELKOR_VERSION
#define VELKOR_VERSION "dev"
#endif

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "version") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::printf("velkor version %s\n", VELKOR_VERSION);
    return 0;
  }
  std::fprintf(stderr, "velkor %s: the command line is not built yet; only \"velkor version\" works\n",
               VELKOR_VERSION);
  return 1;
}
