#ifndef TESSELA_TEXTUREDEXPORTSUPPORT_H
#define TESSELA_TEXTUREDEXPORTSUPPORT_H

// Textured scanner exports made in a test: texture images with a known colour per texel, written
// with the toolkit's image writers, and the colour a texel is given.

#include <array>
#include <string>

namespace tessela
{

namespace TestSupport
{
using Colour = std::array<unsigned char, 3>;

// A colour that identifies texel (column, row) of texture number `texture`: red and green count
// the column and row, blue the texture. Unique for up to 12 x 12 texels and 12 textures, and
// never pure green.
Colour TexelColour(int texture, int column, int row);

// Writes a width x height image whose texel (column, row), row 0 at the bottom as the toolkit
// stores images, has TexelColour(texture, column, row). components: 1 (grey: the red value),
// 2 (grey and alpha), 3 (RGB) or 4 (RGBA, alpha 128). The format follows the extension: "png",
// "jpg"/"jpeg" (lossy: only for tests that do not read exact colours) or "bmp". With sixteenBit
// (PNG only) every channel value c is stored as 257 c, so its high byte is c.
void WriteTexture(const std::string& fileName,
  int texture,
  int width,
  int height,
  int components = 3,
  bool sixteenBit = false);
}

}

#endif
