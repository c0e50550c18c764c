// Arbitrary bytes as an ARANZ file, read with gradients as normals and as lines.

#include "FuzzSupport.h"
#include "io/vtkARANZReader.h"

#include <vtkNew.h>
#include <vtkPolyData.h>

#include <cstdio>

namespace tessela
{

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool quiet = (FuzzSupport::Quiet(), true);
  (void)quiet;
  const std::string name = FuzzSupport::WriteInput(data, size, "aranz");
  for (const bool asLines : { false, true })
  {
    vtkNew<vtkARANZReader> reader;
    reader->SetFileName(name.c_str());
    reader->SetGradientAsLines(asLines);
    reader->Update();
    // Touch the output so that a cell naming a missing point shows up under the sanitizer.
    vtkPolyData* output = reader->GetOutput();
    double bounds[6];
    output->GetBounds(bounds);
    for (vtkIdType i = 0; i < output->GetNumberOfCells(); ++i)
    {
      vtkIdType count = 0;
      const vtkIdType* ids = nullptr;
      output->GetCellPoints(i, count, ids);
      for (vtkIdType j = 0; j < count; ++j)
      {
        double p[3];
        output->GetPoint(ids[j], p);
      }
    }
  }
  std::remove(name.c_str());
  return 0;
}

}
