// Arbitrary bytes as a PCD file: the header, the three data kinds and the LZF block.

#include "FuzzSupport.h"
#include "io/vtkPCDReader.h"

#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <cstdio>

namespace tessela
{

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool quiet = (FuzzSupport::Quiet(), true);
  (void)quiet;
  const std::string name = FuzzSupport::WriteInput(data, size, "pcd");
  vtkNew<vtkPCDReader> reader;
  reader->SetFileName(name.c_str());
  reader->Update();
  // Touch the output so that a cell naming a missing point, or an array shorter than the
  // points, shows up under the sanitizer.
  vtkPolyData* output = reader->GetOutput();
  double bounds[6];
  output->GetBounds(bounds);
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  vtkDataArray* colours = output->GetPointData()->GetScalars();
  for (vtkIdType i = 0; i < output->GetNumberOfCells(); ++i)
  {
    vtkIdType count = 0;
    const vtkIdType* ids = nullptr;
    output->GetCellPoints(i, count, ids);
    for (vtkIdType j = 0; j < count; ++j)
    {
      double p[3], t[3];
      output->GetPoint(ids[j], p);
      if (normals)
      {
        normals->GetTuple(ids[j], t);
      }
      if (colours)
      {
        colours->GetTuple(ids[j], t);
      }
    }
  }
  std::remove(name.c_str());
  return 0;
}

}
