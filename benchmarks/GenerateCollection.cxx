// Writes a synthetic mesh collection for timing whole collection runs: three views of an
// asymmetric analytic shape (a tapered, bent ellipsoid about 60 units long), each in its own
// frame, each with six landmarks in that frame and a textured OBJ export, and the collection file
// naming view 0 as the reference.
//
//   GenerateCollection <points per view> <folder>
//
// Each view sees about half of the shape, so a view holds about the given number of points.

#include "io/GeometryFiles.h"
#include "support/CollectionSupport.h"

#include <vtkPolyData.h>
#include <vtkTransform.h>

#include <cstdlib>
#include <iostream>
#include <string>

using namespace tessela;

int main(int argc, char** argv)
{
  if (argc != 3)
  {
    std::cerr << "usage: GenerateCollection <points per view> <folder>" << std::endl;
    return 1;
  }
  const long count = std::atol(argv[1]);
  if (count < 10)
  {
    std::cerr << "the point count must be at least 10" << std::endl;
    return 1;
  }
  const std::string folder = std::string(argv[2]) + "/";
  const double directions[3][3] = { { 1, 0, 0.4 }, { -0.5, 0.866, -0.4 }, { -0.5, -0.866, 0.4 } };
  const double axes[3][3] = { { 0, 0, 1 }, { 1, 2, 0.5 }, { -1, 0.3, 1 } };
  const double angles[3] = { 10.0, 75.0, -140.0 };
  const double shifts[3][3] = { { 5, -3, 2 }, { 100, 20, -40 }, { -60, 80, 15 } };
  const unsigned char colours[3][3] = { { 200, 10, 10 }, { 10, 200, 10 }, { 10, 10, 200 } };
  std::vector<CollectionSupport::CollectionEntry> entries;
  for (int v = 0; v < 3; ++v)
  {
    const std::string name = "view" + std::to_string(v);
    vtkSmartPointer<vtkTransform> motion =
      CollectionSupport::MakeRigidMotion(axes[v], angles[v], shifts[v]);
    vtkSmartPointer<vtkPolyData> view = CollectionSupport::MakeShapeView(
      static_cast<int>(2 * count), directions[v], static_cast<unsigned int>(v + 1));
    if (!WriteGeometry(folder + name + ".vtk", CollectionSupport::Moved(view, motion)))
    {
      std::cerr << "could not write " << folder + name + ".vtk" << std::endl;
      return 1;
    }
    CollectionSupport::WriteLandmarkFile(
      folder + name + ".pp", CollectionSupport::ShapeLandmarks(), motion);
    CollectionSupport::WriteTexturedExport(
      folder + name + "_textured.obj", directions[v], motion, colours[v]);
    entries.push_back({ v == 0 ? 1 : 0, name + ".vtk", name + ".pp", name + "_textured.obj", {} });
  }
  CollectionSupport::WriteCollectionFile(folder + "collection.xml", entries);
  return 0;
}
