/*
 * Runs a writer and turns its outcome into one bool, with a message on standard error for null
 * data or a failed write. Images share one template in which only the writer class varies, while
 * surfaces go through WriteGeometry. Callers therefore test the result the same way for each
 * format.
 */
#include "io/ProductFiles.h"

#include "common/FileNames.h"
#include "io/GeometryFiles.h"

#include <vtkImageData.h>
#include <vtkMetaImageWriter.h>
#include <vtkNIFTIImageWriter.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <cstdio>
#include <iostream>

namespace tessela
{

namespace
{
// Writer must offer SetInputData, SetFileName, Write and GetErrorCode; the error code is
// meaningful only after Write has run.
template <class Writer>
bool WriteImageProduct(const std::string& fileName, vtkImageData* image)
{
  if (!image)
  {
    std::cerr << "Nothing to write to " << fileName << std::endl;
    return false;
  }
  vtkNew<Writer> writer;
  writer->SetInputData(image);
  writer->SetFileName(fileName.c_str());
  writer->Write();
  // The image writers report failures only through their error code.
  if (writer->GetErrorCode() != 0)
  {
    // The result of remove is ignored, because a write that failed early may have created no file.
    std::remove(fileName.c_str());
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}
}

bool WriteSurfaceProduct(const std::string& fileName, vtkPolyData* data)
{
  if (!data)
  {
    std::cerr << "Nothing to write to " << fileName << std::endl;
    return false;
  }
  // Both flags are false, so a "txt" product is written without asking for normals or scalars.
  if (!WriteGeometry(fileName, data, false, false))
  {
    std::remove(fileName.c_str());
    std::cerr << "Could not write " << fileName << std::endl;
    return false;
  }
  return true;
}

bool WriteMetaImageProduct(const std::string& fileName, vtkImageData* image)
{
  // A MetaImage header names its raw data file beside it; both are written.
  const bool written = WriteImageProduct<vtkMetaImageWriter>(fileName, image);
  if (!written)
  {
    std::remove((StripExtension(fileName) + ".raw").c_str());
  }
  return written;
}

bool WriteNIfTIProduct(const std::string& fileName, vtkImageData* image)
{
  return WriteImageProduct<vtkNIFTIImageWriter>(fileName, image);
}

}
