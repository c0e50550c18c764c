#include "TexturedExportSupport.h"

#include "common/FileNames.h"

#include <vtkBMPWriter.h>
#include <vtkImageData.h>
#include <vtkImageWriter.h>
#include <vtkJPEGWriter.h>
#include <vtkNew.h>
#include <vtkPNGWriter.h>
#include <vtkSmartPointer.h>

#include <stdexcept>

namespace TestSupport
{
Colour TexelColour(int texture, int column, int row)
{
  return { static_cast<unsigned char>(10 + 20 * column),
    static_cast<unsigned char>(5 + 20 * row),
    static_cast<unsigned char>(7 + 20 * texture) };
}

void WriteTexture(const std::string& fileName, int texture, int width, int height, int components)
{
  vtkNew<vtkImageData> image;
  image->SetDimensions(width, height, 1);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, components);
  for (int row = 0; row < height; ++row)
  {
    for (int column = 0; column < width; ++column)
    {
      auto* texel = static_cast<unsigned char*>(image->GetScalarPointer(column, row, 0));
      const Colour colour = TexelColour(texture, column, row);
      if (components >= 3)
      {
        texel[0] = colour[0];
        texel[1] = colour[1];
        texel[2] = colour[2];
      }
      else
      {
        texel[0] = colour[0];
      }
      if (components == 2 || components == 4)
      {
        texel[components - 1] = 128;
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
    throw std::invalid_argument("no image writer for " + fileName);
  }
  writer->SetInputData(image);
  writer->SetFileName(fileName.c_str());
  writer->Write();
}
}
