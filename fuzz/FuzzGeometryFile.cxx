// Arbitrary bytes as a geometry file of one format, read through ReadGeometry: the checks made
// before the toolkit's reader, the reader itself, and the checks of what it made. The format's
// extension comes from the build (TESSELA_FUZZ_EXTENSION), one program per format.
//
// The toolkit's messages stay on here, unlike the other targets: ReadGeometry turns them into
// failures, and that path is part of what is fuzzed. Its capture keeps them off the console.

#include "FuzzSupport.h"
#include "io/GeometryFiles.h"

#include <vtkCellArray.h>
#include <vtkObject.h>
#include <vtkPolyData.h>

#include <cstdio>

namespace tessela
{

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool quiet = (FuzzSupport::Quiet(), vtkObject::GlobalWarningDisplayOn(), true);
  (void)quiet;
  const std::string name = FuzzSupport::WriteInput(data, size, TESSELA_FUZZ_EXTENSION);
  vtkSmartPointer<vtkPolyData> output = ReadGeometry(name);
  if (output)
  {
    // Touch every point of every cell: a cell naming a missing point shows up under the
    // sanitizer instead of in a later stage of a run.
    double bounds[6];
    output->GetBounds(bounds);
    for (vtkCellArray* cells :
      { output->GetVerts(), output->GetLines(), output->GetPolys(), output->GetStrips() })
    {
      vtkIdType count = 0;
      const vtkIdType* ids = nullptr;
      for (cells->InitTraversal(); cells->GetNextCell(count, ids);)
      {
        for (vtkIdType j = 0; j < count; ++j)
        {
          double p[3];
          output->GetPoint(ids[j], p);
        }
      }
    }
  }
  std::remove(name.c_str());
  return 0;
}

}
