// Quillmar: sort a folder of photos into "keep" and "rejected".
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 3) {
    std::fprintf(stderr, "usage: quillmar [folder]\n");
    return 2;
  }
  std::fprintf(stderr, "usage: quillmar [folder] (the window is not built yet)\n");
  return 0;
}
