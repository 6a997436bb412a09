// Zeltodesk: the desktop window over the package library.
#include <cstdio>
#include <cstring>

#include "app/shell/application.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::puts("zelto-desk 0.9.3");
    return 0;
  }
  return zelto::desk::shell::run(argc, argv);
}
