// Writes the tray mark's symbolic icon for the installed icon theme: the same SVG that a run
// from a build folder writes at start-up, from the same bytes.
#include <cstdio>

#include "desktop/desktop.h"
#include "shell/core/tray_icon.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray_symbolic OUT.svg\n");
    return 2;
  }
  auto image = tavo::shell::decode_png_rgba(tavo::desktop::TRAY_ICON_PNG, tavo::desktop::TRAY_ICON_PNG_SIZE);
  if (!image) {
    std::fprintf(stderr, "tray mark: %s\n", image.error().c_str());
    return 1;
  }
  const std::string svg = tavo::shell::symbolic_svg(image->width, image->height, image->rgba);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(svg.data(), 1, svg.size(), out) != svg.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
