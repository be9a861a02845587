// The tray mark's symbolic icon: exactly the opaque pixels, in the fill that hosts recolour.
#include <gtest/gtest.h>

#include "shell/core/tray_icon.h"

namespace tavo::shell {
namespace {

// Expands a list of alpha values into black RGBA pixels, four bytes each, so {255, 0} becomes
// {0,0,0,255, 0,0,0,0} and each case spells only its coverage.
std::vector<unsigned char> rgba_of_alpha(const std::vector<unsigned char>& alpha) {
  std::vector<unsigned char> rgba;
  for (unsigned char a : alpha) rgba.insert(rgba.end(), {0, 0, 0, a});
  return rgba;
}

// Returns the text between the first ` d="` and the next quote, or "<no path>" when there is none;
// the 4 skips the four characters of ` d="`.
std::string path_data(const std::string& svg) {
  const auto start = svg.find(" d=\"");
  if (start == std::string::npos) return "<no path>";
  return svg.substr(start + 4, svg.find('"', start + 4) - start - 4);
}

TEST(TrayIcon, TheSymbolicIconCoversTheOpaquePixelsRowByRow) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<unsigned char> alpha;
    const char* d;
  };
  // Each opaque run becomes one unit-high rectangle: in "runs per row" row 0 keeps x 0 to 1 and
  // row 1 keeps x 1 to 2. Alpha 127 drops and 128 stays. The empty d, rather than "<no path>",
  // means the path is written even with nothing opaque.
  const Case cases[] = {
      {"runs per row", 3, 2, {255, 255, 0, 0, 255, 255}, "M0 0h2v1h-2zM1 1h2v1h-2z"},
      {"two runs in a row", 4, 1, {255, 0, 0, 255}, "M0 0h1v1h-1zM3 0h1v1h-1z"},
      {"half alpha is the edge", 2, 1, {127, 128}, "M1 0h1v1h-1z"},
      {"nothing opaque", 2, 2, {0, 0, 0, 0}, ""},
      {"a full row", 3, 1, {255, 255, 255}, "M0 0h3v1h-3z"},
  };
  for (const auto& c : cases) {
    const std::string svg = symbolic_svg(c.width, c.height, rgba_of_alpha(c.alpha));
    EXPECT_EQ(path_data(svg), c.d) << c.name;
    EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(c.width) + " " + std::to_string(c.height) + "\""),
              std::string::npos)
        << c.name;
  }
  const std::string svg = symbolic_svg(1, 1, rgba_of_alpha({255}));
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << svg;
  EXPECT_NE(svg.find("class=\"ColorScheme-Text\" fill=\"currentColor\""), std::string::npos) << svg;
}

}  // namespace
}  // namespace tavo::shell
