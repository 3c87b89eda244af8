// Runs the discovery walk once over ROOT and prints how many base names matched PATTERN, or with
// --paths every matched path, one per line (as find -name prints them). For comparing the walk
// with find(1): see walk_vs_find.sh.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "find/discovery.h"

int main(int argc, char** argv) {
  const bool paths = argc == 4 && std::strcmp(argv[1], "--paths") == 0;
  if (argc != 3 && !paths) {
    std::fprintf(stderr, "usage: walk_cli [--paths] ROOT PATTERN\n");
    return 2;
  }
  const std::vector<std::string> found =
      backup_monitor::matchFilesRecursive(argv[argc - 2], argv[argc - 1]);
  if (paths) {
    for (const std::string& p : found) {
      std::fwrite(p.data(), 1, p.size(), stdout);
      std::fputc('\n', stdout);
    }
  } else {
    std::printf("%zu\n", found.size());
  }
  return 0;
}
