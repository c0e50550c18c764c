// Arbitrary bytes as a column text file; the first byte picks the extension, since "bnd" and
// "pse" change how lines are read.

#include "FuzzSupport.h"
#include "io/vtkPolyDataTextReader.h"

#include <vtkNew.h>
#include <vtkPolyData.h>

#include <cstdio>

namespace tessela
{

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool quiet = (FuzzSupport::Quiet(), true);
  (void)quiet;
  if (size < 1)
  {
    return 0;
  }
  const char* const extensions[] = { "txt", "csv", "bnd", "pse" };
  const std::string name = FuzzSupport::WriteInput(data + 1, size - 1, extensions[data[0] % 4]);
  vtkNew<vtkPolyDataTextReader> reader;
  reader->SetFileName(name.c_str());
  reader->Update();
  double bounds[6];
  reader->GetOutput()->GetBounds(bounds);
  std::remove(name.c_str());
  return 0;
}

}
