/*
 * Provides sphere fields with a known answer and checks the topology of triangle meshes.
 * TrianglesOf reduces a surface to triples of point ids, and the checks count how many triangles
 * use each edge: one use means boundary, two an interior edge, more a non-manifold one. Everything
 * goes by id and not by position, so coincident points with different ids count as separate
 * vertices. MakeTwoCubesTouchingAlongEdge builds a closed surface with a single edge that breaks
 * the two-use rule.
 */
#include "ExtractionSupport.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace tessela
{

namespace TestSupport
{
vtkStandardNewMacro(SphereDistanceFunction);

// With Sign 1 the value is Radius at the centre, 0 on the sphere and negative outside;
// MakeSphereDistanceField uses the opposite sign.
double SphereDistanceFunction::EvaluateFunction(double x[3])
{
  const double d[3] = { x[0] - this->Center[0], x[1] - this->Center[1], x[2] - this->Center[2] };
  return this->Sign * (this->Radius - std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
}

void SphereDistanceFunction::EvaluateGradient(double x[3], double gradient[3])
{
  const double d[3] = { x[0] - this->Center[0], x[1] - this->Center[1], x[2] - this->Center[2] };
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (int axis = 0; axis < 3; ++axis)
  {
    // The distance grows away from the centre, so with Sign 1 the gradient points inwards with
    // length 1. At the centre no direction exists, and zero avoids a division by zero.
    gradient[axis] = length > 0.0 ? -this->Sign * d[axis] / length : 0.0;
  }
}

vtkSmartPointer<vtkImageData> MakeSphereDistanceField(int dimension,
  double halfSize,
  double radius,
  bool signedDistance,
  const double center[3])
{
  const double origin[3] = { 0.0, 0.0, 0.0 };
  const double* c = center ? center : origin;
  auto field = vtkSmartPointer<vtkImageData>::New();
  // Samples lie on both ends of the cube, so there is one interval fewer than samples: dimension
  // 21 and halfSize 10 give a spacing of 1. dimension must be at least 2.
  const double spacing = 2.0 * halfSize / (dimension - 1);
  field->SetDimensions(dimension, dimension, dimension);
  field->SetSpacing(spacing, spacing, spacing);
  // The grid stays centred on the origin; a given center moves only the sphere within it.
  field->SetOrigin(-halfSize, -halfSize, -halfSize);
  field->AllocateScalars(VTK_DOUBLE, 1);
  double* values = static_cast<double*>(field->GetScalarPointer());
  for (int k = 0; k < dimension; ++k)
  {
    for (int j = 0; j < dimension; ++j)
    {
      for (int i = 0; i < dimension; ++i)
      {
        const double p[3] = { -halfSize + i * spacing - c[0], -halfSize + j * spacing - c[1],
          -halfSize + k * spacing - c[2] };
        const double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - radius;
        // x runs fastest, then y, then z, as vtkImageData lays out its scalars. The unsigned field
        // touches 0 at the sphere without changing sign.
        values[i + dimension * (j + dimension * k)] = signedDistance ? d : std::abs(d);
      }
    }
  }
  return field;
}

TriangleList TrianglesOf(vtkPolyData* surface)
{
  TriangleList triangles;
  vtkCellArray* polys = surface->GetPolys();
  vtkNew<vtkIdList> ids;
  polys->InitTraversal();
  while (polys->GetNextCell(ids))
  {
    // Larger polygons are refused instead of split, so a surface that is not purely triangles
    // cannot slip through the checks.
    if (ids->GetNumberOfIds() != 3)
    {
      throw std::runtime_error("polygon is not a triangle");
    }
    // Keeps the order of the ids, on which the orientation checks depend.
    triangles.push_back({ ids->GetId(0), ids->GetId(1), ids->GetId(2) });
  }
  return triangles;
}

namespace
{
using Edge = std::pair<long long, long long>;

std::map<Edge, int> UndirectedEdgeUses(const TriangleList& triangles)
{
  std::map<Edge, int> uses;
  for (const auto& t : triangles)
  {
    for (int e = 0; e < 3; ++e)
    {
      const long long a = t[e];
      const long long b = t[(e + 1) % 3];
      // Sorting the two ids lets 2-5 and 5-2 count as the same edge.
      ++uses[{ std::min(a, b), std::max(a, b) }];
    }
  }
  return uses;
}

std::map<Edge, int> DirectedEdgeUses(const TriangleList& triangles)
{
  std::map<Edge, int> uses;
  for (const auto& t : triangles)
  {
    for (int e = 0; e < 3; ++e)
    {
      // Keeps the direction of travel. Neighbours with matching winding run along their shared
      // edge in opposite directions, so each direction is then used once.
      ++uses[{ t[e], t[(e + 1) % 3] }];
    }
  }
  return uses;
}
}

int CountBoundaryEdges(const TriangleList& triangles)
{
  int count = 0;
  for (const auto& entry : UndirectedEdgeUses(triangles))
  {
    count += entry.second == 1 ? 1 : 0;
  }
  return count;
}

std::vector<long long> BoundaryVertices(const TriangleList& triangles)
{
  // The set removes repeats, since a vertex on a boundary normally belongs to two boundary edges,
  // and it makes the result ascending.
  std::set<long long> vertices;
  for (const auto& entry : UndirectedEdgeUses(triangles))
  {
    if (entry.second == 1)
    {
      vertices.insert(entry.first.first);
      vertices.insert(entry.first.second);
    }
  }
  return std::vector<long long>(vertices.begin(), vertices.end());
}

int CountNonManifoldEdges(const TriangleList& triangles)
{
  int count = 0;
  for (const auto& entry : UndirectedEdgeUses(triangles))
  {
    count += entry.second > 2 ? 1 : 0;
  }
  return count;
}

bool IsConsistentlyOriented(const TriangleList& triangles)
{
  const auto directed = DirectedEdgeUses(triangles);
  for (const auto& entry : UndirectedEdgeUses(triangles))
  {
    // Only edges with two triangles can be compared. Boundary and non-manifold edges are passed
    // over, so an open mesh can still pass, and an empty list does.
    if (entry.second != 2)
    {
      continue;
    }
    const Edge& e = entry.first;
    const auto forward = directed.find(e);
    const auto backward = directed.find({ e.second, e.first });
    // Triangles (0, 1, 2) and (2, 1, 3) use edge 1-2 once each way and pass. With (1, 2, 3) as the
    // second, both run from 1 to 2, the backward entry is missing and the result is false.
    if (forward == directed.end() || backward == directed.end() || forward->second != 1 ||
        backward->second != 1)
    {
      return false;
    }
  }
  return true;
}

bool IsClosedAndConsistentlyOriented(const TriangleList& triangles)
{
  // Without this an empty list would pass, as the loop below would find no bad edge.
  if (triangles.empty())
  {
    return false;
  }
  for (const auto& entry : UndirectedEdgeUses(triangles))
  {
    if (entry.second != 2)
    {
      return false;
    }
  }
  return IsConsistentlyOriented(triangles);
}

// Vertices minus edges plus triangles: a tetrahedron gives 4 - 6 + 4 = 2, as does any closed
// surface of sphere type. Points that no triangle uses are not counted.
int EulerCharacteristic(const TriangleList& triangles)
{
  std::set<long long> vertices;
  for (const auto& t : triangles)
  {
    vertices.insert(t.begin(), t.end());
  }
  return static_cast<int>(vertices.size()) -
         static_cast<int>(UndirectedEdgeUses(triangles).size()) +
         static_cast<int>(triangles.size());
}

vtkSmartPointer<vtkPolyData> MakeTwoCubesTouchingAlongEdge()
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  // Corner n of a cube at offset o is o + (bit2(n), bit1(n), bit0(n)); points shared between the
  // cubes are entered once.
  std::map<std::array<int, 3>, vtkIdType> ids;
  auto pointId = [&](int x, int y, int z)
  {
    const std::array<int, 3> key{ x, y, z };
    auto found = ids.find(key);
    // Returning the id already given is what joins the cubes; with separate points the common edge
    // would become two ordinary edges.
    if (found != ids.end())
    {
      return found->second;
    }
    const vtkIdType id = points->InsertNextPoint(x, y, z);
    ids[key] = id;
    return id;
  };
  // Outward-facing quads by corner number, each split along its first-third diagonal.
  const int quads[6][4] = { { 0, 1, 3, 2 }, { 4, 6, 7, 5 }, { 0, 4, 5, 1 }, { 2, 3, 7, 6 },
    { 0, 2, 6, 4 }, { 1, 5, 7, 3 } };
  // The second cube is shifted by one in x and y, so the cubes share just the edge at x = 1, y =
  // 1. That gives 8 + 8 - 2 = 14 points and 24 triangles, with four triangles on the shared edge.
  const int offsets[2][3] = { { 0, 0, 0 }, { 1, 1, 0 } };
  for (const auto& o : offsets)
  {
    vtkIdType corner[8];
    for (int n = 0; n < 8; ++n)
    {
      // The bits of n select the corner: n = 6 is binary 110, so it is offset by (1, 1, 0).
      corner[n] = pointId(o[0] + ((n >> 2) & 1), o[1] + ((n >> 1) & 1), o[2] + (n & 1));
    }
    for (const auto& q : quads)
    {
      const vtkIdType first[3] = { corner[q[0]], corner[q[1]], corner[q[2]] };
      const vtkIdType second[3] = { corner[q[0]], corner[q[2]], corner[q[3]] };
      polys->InsertNextCell(3, first);
      polys->InsertNextCell(3, second);
    }
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(polys);
  return surface;
}
}

}
