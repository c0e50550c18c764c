/*
 * Writes test images whose colours encode texel position and texture number, so a test can tell
 * from a colour where it was sampled. WriteTexture fills an image from TexelColour, then picks a
 * writer by file extension.
 */
#include "TexturedExportSupport.h"

#include "common/FileNames.h"

#include <vtkBMPWriter.h>
#include <vtkImageData.h>
#include <vtkImageWriter.h>
#include <vtkJPEGWriter.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <stdexcept>

namespace tessela
{

namespace TestSupport
{
Colour TexelColour(int texture, int column, int row)
{
  // Index 12 gives red 250; 13 would make 270, which wraps to 14.
  return { static_cast<unsigned char>(10 + 20 * column), static_cast<unsigned char>(5 + 20 * row),
    static_cast<unsigned char>(7 + 20 * texture) };
}

void WriteTexture(const std::string& fileName,
  int texture,
  int width,
  int height,
  int components,
  bool sixteenBit)
{
  vtkNew<vtkImageData> image;
  image->SetDimensions(width, height, 1);
  image->AllocateScalars(sixteenBit ? VTK_UNSIGNED_SHORT : VTK_UNSIGNED_CHAR, components);
  // 257 maps the full 8-bit range onto 16 bits: 255 becomes 65535.
  const int scale = sixteenBit ? 257 : 1;
  for (int row = 0; row < height; ++row)
  {
    for (int column = 0; column < width; ++column)
    {
      const Colour colour = TexelColour(texture, column, row);
      for (int c = 0; c < components; ++c)
      {
        // Capping the index at 2 keeps the fourth channel within the three-entry colour before
        // alpha replaces it.
        int value = colour[static_cast<std::size_t>(components >= 3 ? std::min(c, 2) : 0)];
        if ((components == 2 || components == 4) && c == components - 1)
        {
          value = 128; // alpha
        }
        image->SetScalarComponentFromDouble(column, row, 0, c, value * scale);
      }
    }
  }
  const std::string extension = GetExtension(fileName);
  vtkSmartPointer<vtkImageWriter> writer;
  if (extension == "png")
  {
    writer = vtkSmartPointer<vtkPNGWriter>::New();
  }
  else if (extension == "jpg" || extension == "jpeg")
  {
    writer = vtkSmartPointer<vtkJPEGWriter>::New();
  }
  else if (extension == "bmp")
  {
    writer = vtkSmartPointer<vtkBMPWriter>::New();
  }
  else
  {
    // Thrown before anything is written, so no file is left behind.
    throw std::invalid_argument("no image writer for " + fileName);
  }
  writer->SetInputData(image);
  writer->SetFileName(fileName.c_str());
  writer->Write();
}
}

}
