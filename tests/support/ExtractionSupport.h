#ifndef TESSELA_EXTRACTIONSUPPORT_H
#define TESSELA_EXTRACTIONSUPPORT_H

// Fixtures for surface extraction and repair: analytic implicit functions, sampled distance
// fields of known shapes, small hand-built meshes and topology checks on triangle lists.

#include <vtkImplicitFunction.h>
#include <vtkSmartPointer.h>

#include <array>
#include <vector>

class vtkImageData;
class vtkPolyData;

namespace tessela
{

namespace TestSupport
{
// f(p) = Sign * (Radius - |p - Center|): with Sign +1 positive inside, with -1 the signed distance
// convention of the distance fields (positive outside).
class SphereDistanceFunction : public vtkImplicitFunction
{
public:
  static SphereDistanceFunction* New();
  vtkTypeMacro(SphereDistanceFunction, vtkImplicitFunction);

  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override;
  void EvaluateGradient(double x[3], double gradient[3]) override;

  double Radius = 1.0;
  double Center[3] = { 0.0, 0.0, 0.0 };
  double Sign = 1.0;

  SphereDistanceFunction(const SphereDistanceFunction&) = delete;
  void operator=(const SphereDistanceFunction&) = delete;

protected:
  SphereDistanceFunction() = default;
  ~SphereDistanceFunction() override = default;
};

// A volume of dimension³ voxels over the cube [-halfSize, halfSize]³ holding the signed distance
// |p - center| - radius (positive outside), or its absolute value when unsigned.
vtkSmartPointer<vtkImageData> MakeSphereDistanceField(int dimension,
  double halfSize,
  double radius,
  bool signedDistance = true,
  const double center[3] = nullptr);

using TriangleList = std::vector<std::array<long long, 3>>;

// Triangles of the polygons of a poly-data (every polygon must be a triangle).
TriangleList TrianglesOf(vtkPolyData* surface);

// Number of edges used by exactly one triangle.
int CountBoundaryEdges(const TriangleList& triangles);
// Vertices of the edges used by exactly one triangle.
std::vector<long long> BoundaryVertices(const TriangleList& triangles);
// Number of edges used by more than two triangles.
int CountNonManifoldEdges(const TriangleList& triangles);
// True when every edge is used by exactly two triangles that run along it in opposite
// directions: a closed surface with consistent orientation.
bool IsClosedAndConsistentlyOriented(const TriangleList& triangles);
// True when every edge used by two triangles is run along in opposite directions by them.
bool IsConsistentlyOriented(const TriangleList& triangles);
// Vertices - edges + faces of the used vertices.
int EulerCharacteristic(const TriangleList& triangles);

// Two closed, triangulated unit cubes, [0,1]³ and [1,2]x[1,2]x[0,1], that share the edge
// x = 1, y = 1 along z: 16 points (two shared), 24 triangles, one edge used by four triangles.
vtkSmartPointer<vtkPolyData> MakeTwoCubesTouchingAlongEdge();
}

}

#endif
