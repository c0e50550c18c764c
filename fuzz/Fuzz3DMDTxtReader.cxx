// Arbitrary bytes as a 3DMD text export.

#include "FuzzSupport.h"
#include "io/vtk3DMDTxtReader.h"

#include <vtkNew.h>
#include <vtkPolyData.h>

#include <cstdio>

namespace tessela
{

// Puts the bytes in a file because the reader takes a file name, runs the reader, queries the
// output's bounds and deletes the file before the next input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool quiet = (FuzzSupport::Quiet(), true);
  (void)quiet;
  const std::string name = FuzzSupport::WriteInput(data, size, "3dmtxt");
  vtkNew<vtk3DMDTxtReader> reader;
  reader->SetFileName(name.c_str());
  reader->Update();
  double bounds[6];
  reader->GetOutput()->GetBounds(bounds);
  std::remove(name.c_str());
  return 0;
}

}
