/*
 * Builds triangle and polygon surfaces for remeshing checks and measures edge lengths and angles.
 * The patch shares points between neighbouring triangles, whereas loose polygons own all their
 * corners. That matters for the edge summary, which identifies edges by point ids: an edge where
 * two loose polygons merely touch is counted twice.
 */
#include "RemeshSupport.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkMarchingCubes.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSampleFunction.h>
#include <vtkSphere.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace tessela
{

namespace TestSupport
{
namespace
{
constexpr double RadiansToDegrees = 57.29577951308232;
}

vtkSmartPointer<vtkPolyData> MakeMarchingCubesSphere(int samplesPerAxis, double radius)
{
  vtkNew<vtkSphere> sphere;
  sphere->SetRadius(radius);
  sphere->SetCenter(0.0, 0.0, 0.0);

  // The margin keeps the whole sphere inside the sampled box, so the surface is not cut open at
  // the sides. With 51 samples and radius 1 the sample spacing is 2.5 / 50 = 0.05.
  const double extent = 1.25 * radius;
  vtkNew<vtkSampleFunction> sample;
  sample->SetImplicitFunction(sphere);
  sample->SetModelBounds(-extent, extent, -extent, extent, -extent, extent);
  sample->SetSampleDimensions(samplesPerAxis, samplesPerAxis, samplesPerAxis);
  sample->ComputeNormalsOff();

  vtkNew<vtkMarchingCubes> cubes;
  cubes->SetInputConnection(sample->GetOutputPort());
  // vtkSphere evaluates the squared distance minus the squared radius, so level 0 is the one that
  // yields the requested radius; other levels are not offsets by a distance.
  cubes->SetValue(0, 0.0);
  cubes->ComputeNormalsOff();
  cubes->ComputeGradientsOff();
  cubes->ComputeScalarsOff();
  cubes->Update();

  vtkSmartPointer<vtkPolyData> surface = vtkSmartPointer<vtkPolyData>::New();
  // The deep copy gives the caller data that is independent of the local pipeline.
  surface->DeepCopy(cubes->GetOutput());
  return surface;
}

vtkSmartPointer<vtkPolyData> MakeSquarePatch(int cellsPerSide, double halfSize)
{
  const int n = cellsPerSide;
  const double step = 2.0 * halfSize / n;
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (int j = 0; j <= n; ++j)
  {
    for (int i = 0; i <= n; ++i)
    {
      points->InsertNextPoint(-halfSize + i * step, -halfSize + j * step, 0.0);
    }
  }
  vtkNew<vtkCellArray> triangles;
  for (int j = 0; j < n; ++j)
  {
    for (int i = 0; i < n; ++i)
    {
      // Each row holds n + 1 points, one more than its cells. For n = 4, i = 2, j = 1 the corners
      // are a = 7, b = 8, c = 13, d = 12, counterclockwise seen from +z; both ways of splitting
      // keep that winding.
      const vtkIdType a = j * (n + 1) + i;
      const vtkIdType b = a + 1;
      const vtkIdType c = a + (n + 1) + 1;
      const vtkIdType d = a + (n + 1);
      // Alternate the diagonal so that the grid has no preferred direction.
      if ((i + j) % 2 == 0)
      {
        const vtkIdType t0[3] = { a, b, c };
        const vtkIdType t1[3] = { a, c, d };
        triangles->InsertNextCell(3, t0);
        triangles->InsertNextCell(3, t1);
      }
      else
      {
        const vtkIdType t0[3] = { a, b, d };
        const vtkIdType t1[3] = { b, c, d };
        triangles->InsertNextCell(3, t0);
        triangles->InsertNextCell(3, t1);
      }
    }
  }
  vtkSmartPointer<vtkPolyData> patch = vtkSmartPointer<vtkPolyData>::New();
  patch->SetPoints(points);
  patch->SetPolys(triangles);
  return patch;
}

vtkSmartPointer<vtkPolyData> MakeLoosePolygons(const std::vector<std::vector<double>>& faces)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> polygons;
  for (const std::vector<double>& face : faces)
  {
    // The announced size must equal the number of InsertCellPoint calls that follow. The division
    // and the loop bound agree even with leftover values: 14 values give 4 corners in both.
    polygons->InsertNextCell(static_cast<int>(face.size() / 3));
    for (size_t k = 0; k + 2 < face.size(); k += 3)
    {
      // A new point is inserted for each corner, even at a position already used, so no two
      // polygons share an id.
      polygons->InsertCellPoint(points->InsertNextPoint(face[k], face[k + 1], face[k + 2]));
    }
  }
  vtkSmartPointer<vtkPolyData> data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  data->SetPolys(polygons);
  return data;
}

EdgeLengthSummary SummariseEdgeLengths(vtkPolyData* mesh, double low, double high)
{
  std::set<std::pair<vtkIdType, vtkIdType>> edges;
  vtkCellArray* polys = mesh->GetPolys();
  vtkNew<vtkIdList> ids;
  for (polys->InitTraversal(); polys->GetNextCell(ids);)
  {
    const vtkIdType n = ids->GetNumberOfIds();
    for (vtkIdType k = 0; k < n; ++k)
    {
      vtkIdType a = ids->GetId(k);
      vtkIdType b = ids->GetId((k + 1) % n);
      // Ordering the ids makes both directions of an edge the same key: 5 to 9 and 9 to 5 are
      // stored once, so an edge shared by two triangles does not weigh double in the mean.
      edges.insert(std::make_pair(std::min(a, b), std::max(a, b)));
    }
  }
  EdgeLengthSummary summary;
  summary.Edges = static_cast<int>(edges.size());
  // Leaves early because the mean and the share divide by the number of edges.
  if (edges.empty())
  {
    return summary;
  }
  // Starts above every finite length, so the first edge replaces it.
  summary.Minimum = HUGE_VAL;
  int inRange = 0;
  double sum = 0.0;
  for (const auto& edge : edges)
  {
    double p[3], q[3];
    mesh->GetPoint(edge.first, p);
    mesh->GetPoint(edge.second, q);
    const double length = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                    (p[2] - q[2]) * (p[2] - q[2]));
    sum += length;
    summary.Minimum = std::min(summary.Minimum, length);
    summary.Maximum = std::max(summary.Maximum, length);
    // Both limits are inclusive.
    if (length >= low && length <= high)
    {
      ++inRange;
    }
  }
  summary.Mean = sum / summary.Edges;
  summary.ShareInRange = static_cast<double>(inRange) / summary.Edges;
  return summary;
}

std::vector<double> SortedMinimumAngles(vtkPolyData* mesh)
{
  std::vector<double> angles;
  vtkCellArray* polys = mesh->GetPolys();
  vtkNew<vtkIdList> ids;
  for (polys->InitTraversal(); polys->GetNextCell(ids);)
  {
    // Other polygons are skipped, so the result can have fewer entries than the mesh has polygons.
    if (ids->GetNumberOfIds() != 3)
    {
      continue;
    }
    double p[3][3];
    for (int k = 0; k < 3; ++k)
    {
      mesh->GetPoint(ids->GetId(k), p[k]);
    }
    // Any start of at least 60 would do, as the smallest angle of a triangle cannot exceed that. A
    // 3-4-5 triangle has angles of 90, 53.13 and 36.87 degrees and contributes 36.87.
    double smallest = 180.0;
    for (int k = 0; k < 3; ++k)
    {
      const double* a = p[k];
      const double* b = p[(k + 1) % 3];
      const double* c = p[(k + 2) % 3];
      double u[3], w[3];
      for (int x = 0; x < 3; ++x)
      {
        u[x] = b[x] - a[x];
        w[x] = c[x] - a[x];
      }
      const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      const double lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
      double cosine = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / (lu * lw);
      // Rounding in nearly flat triangles can carry the quotient slightly outside [-1, 1], where
      // acos returns NaN.
      cosine = std::max(-1.0, std::min(1.0, cosine));
      smallest = std::min(smallest, std::acos(cosine) * RadiansToDegrees);
    }
    angles.push_back(smallest);
  }
  // Ascending order puts the worst triangle first and lets a caller read percentiles by index; the
  // link to the polygon order is lost.
  std::sort(angles.begin(), angles.end());
  return angles;
}
}

}
