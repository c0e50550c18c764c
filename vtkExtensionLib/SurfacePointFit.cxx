#include "vtkExtensionLib/SurfacePointFit.h"

#include "common/CPointKdTree.h"
#include "common/ParallelFor.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace tessela
{

namespace
{
// Unknowns of the quadratic height function a + b u + c v + d u^2 + e u v + f v^2.
constexpr int Unknowns = 6;
// Fewest neighbours near the tangent plane for a fit: twice the unknowns, so that a few stray
// points cannot decide it.
constexpr int FewestNeighbours = 2 * Unknowns;
// R, the support of the weights, lies this much beyond the farthest neighbour, so that it still
// counts a little.
constexpr double SupportMargin = 1.1;
// Pivots smaller than this share of the matrix's largest diagonal entry make the fit singular
// (neighbours on a line, or all on one side of the vertex far beyond it).
constexpr double SingularPivot = 1e-10;
// Vertices per item of the parallel loop.
constexpr vtkIdType VerticesPerItem = 2048;

using Vector = std::array<double, 3>;

double Dot(const Vector& a, const Vector& b)
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vector Cross(const Vector& a, const Vector& b)
{
  return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}

// Solves the symmetric positive system m x = b by Cholesky, x holding b on entry. False when m
// is singular.
bool SolveNormalEquations(std::array<double, Unknowns * Unknowns> m,
  std::array<double, Unknowns>& x)
{
  double largest = 0.0;
  for (int i = 0; i < Unknowns; ++i)
  {
    largest = std::max(largest, m[i * Unknowns + i]);
  }
  if (!(largest > 0.0))
  {
    return false;
  }
  // m = L L^T, L stored in the lower triangle of m.
  for (int j = 0; j < Unknowns; ++j)
  {
    double diagonal = m[j * Unknowns + j];
    for (int k = 0; k < j; ++k)
    {
      diagonal -= m[j * Unknowns + k] * m[j * Unknowns + k];
    }
    if (!(diagonal > SingularPivot * largest))
    {
      return false;
    }
    const double pivot = std::sqrt(diagonal);
    m[j * Unknowns + j] = pivot;
    for (int i = j + 1; i < Unknowns; ++i)
    {
      double value = m[i * Unknowns + j];
      for (int k = 0; k < j; ++k)
      {
        value -= m[i * Unknowns + k] * m[j * Unknowns + k];
      }
      m[i * Unknowns + j] = value / pivot;
    }
  }
  const auto solve = [&m](std::array<double, Unknowns> b)
  {
    for (int i = 0; i < Unknowns; ++i)
    {
      for (int k = 0; k < i; ++k)
      {
        b[i] -= m[i * Unknowns + k] * b[k];
      }
      b[i] /= m[i * Unknowns + i];
    }
    for (int i = Unknowns - 1; i >= 0; --i)
    {
      for (int k = i + 1; k < Unknowns; ++k)
      {
        b[i] -= m[k * Unknowns + i] * b[k];
      }
      b[i] /= m[i * Unknowns + i];
    }
    return b;
  };
  x = solve(x);
  return true;
}

// Area-weighted unit normals of the vertices of the triangles (zero for vertices of none).
std::vector<Vector> VertexNormals(vtkPolyData* surface)
{
  std::vector<Vector> normals(static_cast<size_t>(surface->GetNumberOfPoints()), { 0, 0, 0 });
  vtkCellArray* polys = surface->GetPolys();
  vtkPoints* points = surface->GetPoints();
  vtkIdType count = 0;
  const vtkIdType* ids = nullptr;
  for (polys->InitTraversal(); polys->GetNextCell(count, ids);)
  {
    if (count != 3)
    {
      continue;
    }
    Vector corner[3];
    for (int c = 0; c < 3; ++c)
    {
      points->GetPoint(ids[c], corner[c].data());
    }
    const Vector a = { corner[1][0] - corner[0][0], corner[1][1] - corner[0][1],
      corner[1][2] - corner[0][2] };
    const Vector b = { corner[2][0] - corner[0][0], corner[2][1] - corner[0][1],
      corner[2][2] - corner[0][2] };
    const Vector n = Cross(a, b); // twice the area along the normal
    for (int c = 0; c < 3; ++c)
    {
      Vector& sum = normals[static_cast<size_t>(ids[c])];
      for (int axis = 0; axis < 3; ++axis)
      {
        sum[axis] += n[axis];
      }
    }
  }
  for (Vector& n : normals)
  {
    const double length = std::sqrt(Dot(n, n));
    if (length > 0.0)
    {
      for (double& value : n)
      {
        value /= length;
      }
    }
  }
  return normals;
}
}

double FitOffsetAlongNormal(const double p[3],
  const double normal[3],
  const double* neighbours,
  const double* neighbourNormals,
  int count,
  const SurfacePointFitOptions& options)
{
  const Vector n = { normal[0], normal[1], normal[2] };
  // Tangent frame: the first tangent from the axis least aligned with the normal.
  Vector axis = { 0, 0, 0 };
  const Vector magnitude = { std::abs(n[0]), std::abs(n[1]), std::abs(n[2]) };
  const int least = magnitude[0] <= magnitude[1] ? (magnitude[0] <= magnitude[2] ? 0 : 2)
                                                 : (magnitude[1] <= magnitude[2] ? 1 : 2);
  axis[least] = 1.0;
  Vector t1 = Cross(n, axis);
  const double t1Length = std::sqrt(Dot(t1, t1));
  if (!(t1Length > 0.0))
  {
    return 0.0;
  }
  for (double& value : t1)
  {
    value /= t1Length;
  }
  const Vector t2 = Cross(n, t1);

  // Local coordinates; neighbours farther from the tangent plane than along it belong to
  // another sheet or lie beyond an edge.
  struct Local
  {
    double U, V, H;
  };
  std::vector<Local> local;
  local.reserve(static_cast<size_t>(count));
  double support = 0.0;
  for (int i = 0; i < count; ++i)
  {
    const Vector d = { neighbours[3 * i] - p[0], neighbours[3 * i + 1] - p[1],
      neighbours[3 * i + 2] - p[2] };
    const Local l{ Dot(d, t1), Dot(d, t2), Dot(d, n) };
    const double radius = std::hypot(l.U, l.V);
    if (std::abs(l.H) > radius)
    {
      continue;
    }
    if (neighbourNormals)
    {
      const Vector m = { neighbourNormals[3 * i], neighbourNormals[3 * i + 1],
        neighbourNormals[3 * i + 2] };
      if (std::abs(Dot(m, n)) < options.NormalAgreement)
      {
        continue;
      }
    }
    local.push_back(l);
    support = std::max(support, radius);
  }
  if (static_cast<int>(local.size()) < FewestNeighbours || !(support > 0.0))
  {
    return 0.0;
  }
  support *= SupportMargin;

  // Weighted normal equations in coordinates scaled by the support (conditioning).
  std::array<double, Unknowns * Unknowns> matrix{};
  std::array<double, Unknowns> rhs{};
  for (size_t i = 0; i < local.size(); ++i)
  {
    const double u = local[i].U / support;
    const double v = local[i].V / support;
    const double r2 = u * u + v * v;
    const double w = (1.0 - r2) * (1.0 - r2);
    const std::array<double, Unknowns> basis = { 1.0, u, v, u * u, u * v, v * v };
    for (int a = 0; a < Unknowns; ++a)
    {
      rhs[a] += w * basis[a] * local[i].H;
      for (int b = 0; b <= a; ++b)
      {
        matrix[a * Unknowns + b] += w * basis[a] * basis[b];
      }
    }
  }
  for (int a = 0; a < Unknowns; ++a)
  {
    for (int b = a + 1; b < Unknowns; ++b)
    {
      matrix[a * Unknowns + b] = matrix[b * Unknowns + a];
    }
  }
  std::array<double, Unknowns> coefficients = rhs;
  if (!SolveNormalEquations(matrix, coefficients))
  {
    return 0.0;
  }

  const double offset = coefficients[0];
  if (!std::isfinite(offset))
  {
    return 0.0;
  }
  return std::max(-options.MaxShift, std::min(options.MaxShift, offset));
}

SurfacePointFitSummary FitSurfaceToPoints(vtkPolyData* surface,
  vtkPoints* data,
  vtkDataArray* dataNormals,
  const SurfacePointFitOptions& options)
{
  SurfacePointFitSummary summary;
  if (!surface || !surface->GetPoints() || surface->GetNumberOfPolys() == 0 || !data ||
      data->GetNumberOfPoints() == 0 || !(options.MaxShift > 0.0) || options.NeighbourCount < 1)
  {
    return summary;
  }
  // The data as one coordinate array for the tree (it may be stored in floats).
  const vtkIdType dataCount = data->GetNumberOfPoints();
  std::vector<double> coordinates(static_cast<size_t>(3 * dataCount));
  for (vtkIdType i = 0; i < dataCount; ++i)
  {
    data->GetPoint(i, &coordinates[static_cast<size_t>(3 * i)]);
  }
  const CPointKdTree tree(coordinates.data(), dataCount);
  std::vector<double> normalCoordinates;
  if (dataNormals && dataNormals->GetNumberOfComponents() == 3 &&
      dataNormals->GetNumberOfTuples() == dataCount)
  {
    normalCoordinates.resize(coordinates.size());
    for (vtkIdType i = 0; i < dataCount; ++i)
    {
      dataNormals->GetTuple(i, &normalCoordinates[static_cast<size_t>(3 * i)]);
    }
  }

  vtkPoints* points = surface->GetPoints();
  const vtkIdType vertexCount = points->GetNumberOfPoints();
  const std::vector<Vector> normals = VertexNormals(surface);
  std::vector<double> shifts(static_cast<size_t>(vertexCount), 0.0);
  const double farthest2 = options.MaxDataDistance * options.MaxDataDistance;
  const int items = static_cast<int>((vertexCount + VerticesPerItem - 1) / VerticesPerItem);
  ParallelFor(items, options.Threads,
    [&](int item)
    {
      std::vector<std::pair<double, CPointKdTree::PointId>> found;
      std::vector<double> neighbours;
      std::vector<double> neighbourNormals;
      const vtkIdType end = std::min(vertexCount, (item + 1) * VerticesPerItem);
      for (vtkIdType v = item * VerticesPerItem; v < end; ++v)
      {
        const Vector& n = normals[static_cast<size_t>(v)];
        if (Dot(n, n) == 0.0)
        {
          continue;
        }
        double p[3];
        points->GetPoint(v, p);
        tree.FindClosestNPoints(options.NeighbourCount, p, found);
        if (found.empty() || (options.MaxDataDistance > 0.0 && found.front().first > farthest2))
        {
          continue;
        }
        neighbours.clear();
        neighbourNormals.clear();
        for (const auto& neighbour : found)
        {
          const size_t at = static_cast<size_t>(3 * neighbour.second);
          neighbours.insert(neighbours.end(), &coordinates[at], &coordinates[at] + 3);
          if (!normalCoordinates.empty())
          {
            neighbourNormals.insert(
              neighbourNormals.end(), &normalCoordinates[at], &normalCoordinates[at] + 3);
          }
        }
        shifts[static_cast<size_t>(v)] = FitOffsetAlongNormal(p, n.data(), neighbours.data(),
          normalCoordinates.empty() ? nullptr : neighbourNormals.data(),
          static_cast<int>(found.size()), options);
      }
    });

  double shiftSum = 0.0;
  for (vtkIdType v = 0; v < vertexCount; ++v)
  {
    const double shift = shifts[static_cast<size_t>(v)];
    if (shift == 0.0)
    {
      continue;
    }
    const Vector& n = normals[static_cast<size_t>(v)];
    double p[3];
    points->GetPoint(v, p);
    for (int axis = 0; axis < 3; ++axis)
    {
      p[axis] += shift * n[axis];
    }
    points->SetPoint(v, p);
    ++summary.Moved;
    shiftSum += std::abs(shift);
    summary.LargestShift = std::max(summary.LargestShift, std::abs(shift));
  }
  if (summary.Moved > 0)
  {
    summary.MeanShift = shiftSum / static_cast<double>(summary.Moved);
    points->Modified();
  }

  // Point normals that match the moved surface.
  vtkDataArray* stored = surface->GetPointData()->GetNormals();
  if (stored && stored->GetNumberOfComponents() == 3 && stored->GetNumberOfTuples() == vertexCount)
  {
    const std::vector<Vector> moved = VertexNormals(surface);
    for (vtkIdType v = 0; v < vertexCount; ++v)
    {
      stored->SetTuple(v, moved[static_cast<size_t>(v)].data());
    }
    stored->Modified();
  }
  return summary;
}

}
