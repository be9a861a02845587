#pragma once
// The tray mark as a symbolic icon: StatusNotifierItem hosts recolour a "-symbolic" SVG to
// the panel's text colour, which they never do for a pixmap.
#include <string>
#include <vector>

namespace tavo::shell {

// An SVG of the opaque pixels (alpha of 128 or more) of a `width` x `height` RGBA image, one
// unit per pixel, in the one fill colour that hosts replace.
std::string symbolic_svg(int width, int height, const std::vector<unsigned char>& rgba);

}  // namespace tavo::shell
