#include "shell/core/tray_icon.h"

#include <cstddef>

namespace tavo::shell {

std::string symbolic_svg(int width, int height, const std::vector<unsigned char>& rgba) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  // currentColor under the ColorScheme-Text class is what one family of hosts recolours; the
  // others paint every path of a symbolic icon in the foreground colour anyway.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                    "\" viewBox=\"0 0 " + w + " " + h + "\">\n"
                    "<style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text{color:#bebebe;}</style>\n"
                    "<path class=\"ColorScheme-Text\" fill=\"currentColor\" d=\"";
  const auto opaque = [&](int x, int y) {
    const std::size_t a = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4 + 3;
    return a < rgba.size() && rgba[a] >= 128;
  };
  // One rectangle per run of opaque pixels in a row.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width;) {
      if (!opaque(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < width && opaque(end, y)) ++end;
      svg += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(end - x) + "v1h-" +
             std::to_string(end - x) + "z";
      x = end;
    }
  }
  svg += "\"/>\n</svg>\n";
  return svg;
}

}  // namespace tavo::shell
