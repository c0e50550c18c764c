// Arbitrary bytes as a collection file and as a landmark file.

#include "FuzzSupport.h"
#include "io/CLandmarkCollection.h"
#include "io/CMarkedMeshCollection.h"

#include <vtkPolyData.h>

#include <cstdio>

namespace tessela
{

// Feeds one temporary file to both parsers in turn, then exercises what they loaded, and removes
// the file last because both read it by name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const bool quiet = (FuzzSupport::Quiet(), true);
  (void)quiet;
  const std::string name = FuzzSupport::WriteInput(data, size, "xml");
  CMarkedMeshCollection collection;
  collection.Read(name);
  // Steps one index past each end: with 2 meshes it asks for -1 to 2.
  for (int i = -1; i <= collection.GetNumberOfMeshes(); ++i)
  {
    collection.GetMesh(i);
  }
  CLandmarkCollection landmarks;
  landmarks.Read(name);
  landmarks.CommonActiveIndices(landmarks);
  vtkSmartPointer<vtkPolyData> points = landmarks.ToPolyData();
  std::remove(name.c_str());
  return 0;
}

}
