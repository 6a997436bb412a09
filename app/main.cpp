// Zeltodesk's entry point. The window and its pages arrive with the application shell;
// for now the program reports its version and the library it was built with.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::puts("zelto-desk 0.1.0");
    return 0;
  }
  std::puts("Zeltodesk 0.1.0: the package library is built; the desktop window is not part of this build yet.");
  return 0;
}
