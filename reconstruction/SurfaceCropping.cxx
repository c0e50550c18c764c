#include "reconstruction/SurfaceCropping.h"

#include "common/CMultiTimer.h"
#include "common/CPointKdTree.h"
#include "common/ParallelFor.h"
#include "reconstruction/ReconstructionSettings.h"
#include "vtkExtensionLib/PointStatistics.h"
#include "vtkExtensionLib/vtkCropPolyData.h"
#include "vtkExtensionLib/vtkPolyDataDifference.h"
#include "vtkExtensionLib/vtkPolyDataMarkCoveredCells.h"

#include <vtkCellArray.h>
#include <vtkClipPolyData.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace tessela
{

namespace
{
constexpr double StandardCutLevel = 1.5;   // between "covered" (1) and "cut away" (2)
constexpr double AggressiveCutLevel = 0.5; // between "uncovered" (0) and "covered" (1)

// Squared distance from p to the segment a-b.
double SegmentDistance2(const double p[3], const double a[3], const double b[3])
{
  const double ab[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
  const double ap[3] = { p[0] - a[0], p[1] - a[1], p[2] - a[2] };
  const double length2 = vtkMath::Dot(ab, ab);
  double t = length2 > 0.0 ? vtkMath::Dot(ap, ab) / length2 : 0.0;
  t = std::max(0.0, std::min(1.0, t));
  const double closest[3] = { a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2] };
  return vtkMath::Distance2BetweenPoints(p, closest);
}

// Squared distance from p to the triangle a, b, c: the closest point by the Voronoi regions of
// the triangle's vertices, edges and face (Ericson, Real-Time Collision Detection, 2005, 5.1.5).
// A degenerate triangle (no area) is as far as its nearest edge.
double TriangleDistance2(const double p[3], const double a[3], const double b[3], const double c[3])
{
  const double ab[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
  const double ac[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
  const double ap[3] = { p[0] - a[0], p[1] - a[1], p[2] - a[2] };
  const double d1 = vtkMath::Dot(ab, ap);
  const double d2 = vtkMath::Dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0)
  {
    return vtkMath::Distance2BetweenPoints(p, a);
  }
  const double bp[3] = { p[0] - b[0], p[1] - b[1], p[2] - b[2] };
  const double d3 = vtkMath::Dot(ab, bp);
  const double d4 = vtkMath::Dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3)
  {
    return vtkMath::Distance2BetweenPoints(p, b);
  }
  const double cp[3] = { p[0] - c[0], p[1] - c[1], p[2] - c[2] };
  const double d5 = vtkMath::Dot(ab, cp);
  const double d6 = vtkMath::Dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6)
  {
    return vtkMath::Distance2BetweenPoints(p, c);
  }
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
  {
    return SegmentDistance2(p, a, b);
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
  {
    return SegmentDistance2(p, a, c);
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
  {
    return SegmentDistance2(p, b, c);
  }
  const double sum = va + vb + vc;
  if (!(sum > 0.0))
  {
    return std::min(
      { SegmentDistance2(p, a, b), SegmentDistance2(p, b, c), SegmentDistance2(p, a, c) });
  }
  const double v = vb / sum;
  const double w = vc / sum;
  const double closest[3] = { a[0] + v * ab[0] + w * ac[0], a[1] + v * ab[1] + w * ac[1],
    a[2] + v * ab[2] + w * ac[2] };
  return vtkMath::Distance2BetweenPoints(p, closest);
}

// The polygons of a surface as triangles (larger polygons as fans) with a k-d tree over the
// vertices and the triangles around each vertex, answering whether any triangle comes within a
// distance of a point. Built once; the queries are const and may run on many threads.
//
// If a triangle comes within the distance r of p, at a point q, each of its vertices lies within
// its longest edge of q, so within r + (longest edge) of p. The vertices found in that radius
// therefore touch every candidate. Triangles far longer than the usual one would widen that
// radius for all; they are kept apart and tried one by one.
class SurfaceTriangles
{
public:
  explicit SurfaceTriangles(vtkPolyData* surface)
  {
    const vtkIdType vertexCount = surface->GetNumberOfPoints();
    this->Coordinates.resize(static_cast<std::size_t>(3 * vertexCount));
    for (vtkIdType id = 0; id < vertexCount; ++id)
    {
      surface->GetPoint(id, &this->Coordinates[static_cast<std::size_t>(3 * id)]);
    }
    for (const double c : this->Coordinates)
    {
      if (!std::isfinite(c))
      {
        return;
      }
    }
    vtkCellArray* polys = surface->GetPolys();
    vtkNew<vtkIdList> cell;
    for (polys->InitTraversal(); polys->GetNextCell(cell);)
    {
      for (vtkIdType k = 2; k < cell->GetNumberOfIds(); ++k)
      {
        this->Corners.insert(
          this->Corners.end(), { cell->GetId(0), cell->GetId(k - 1), cell->GetId(k) });
      }
    }
    const std::size_t triangleCount = this->Corners.size() / 3;
    std::vector<double> longestEdges(triangleCount);
    for (std::size_t t = 0; t < triangleCount; ++t)
    {
      const double* a = this->Corner(t, 0);
      const double* b = this->Corner(t, 1);
      const double* c = this->Corner(t, 2);
      longestEdges[t] = std::sqrt(std::max({ vtkMath::Distance2BetweenPoints(a, b),
        vtkMath::Distance2BetweenPoints(b, c), vtkMath::Distance2BetweenPoints(a, c) }));
    }
    // "Long": more than LongEdgeFactor times the median longest edge.
    double typicalEdge = 0.0;
    if (triangleCount > 0)
    {
      std::vector<double> sorted(longestEdges);
      std::nth_element(sorted.begin(), sorted.begin() + triangleCount / 2, sorted.end());
      typicalEdge = sorted[triangleCount / 2];
    }
    std::vector<vtkIdType> linkCounts(static_cast<std::size_t>(vertexCount) + 1, 0);
    for (std::size_t t = 0; t < triangleCount; ++t)
    {
      if (longestEdges[t] > LongEdgeFactor * typicalEdge)
      {
        this->LongTriangles.push_back(t);
        continue;
      }
      this->Reach = std::max(this->Reach, longestEdges[t]);
      for (int k = 0; k < 3; ++k)
      {
        ++linkCounts[static_cast<std::size_t>(this->Corners[3 * t + k]) + 1];
      }
    }
    for (std::size_t v = 1; v < linkCounts.size(); ++v)
    {
      linkCounts[v] += linkCounts[v - 1];
    }
    this->LinkStart = linkCounts;
    this->Links.resize(static_cast<std::size_t>(linkCounts.back()));
    for (std::size_t t = 0; t < triangleCount; ++t)
    {
      if (longestEdges[t] > LongEdgeFactor * typicalEdge)
      {
        continue;
      }
      for (int k = 0; k < 3; ++k)
      {
        const auto v = static_cast<std::size_t>(this->Corners[3 * t + k]);
        this->Links[static_cast<std::size_t>(linkCounts[v]++)] = t;
      }
    }
    this->Vertices = std::make_unique<CPointKdTree>(this->Coordinates.data(), vertexCount);
  }

  bool IsUsable() const { return this->Vertices != nullptr; }

  // True when some triangle lies within distance (inclusive) of p; nearby is scratch space.
  bool ComesWithin(const double p[3],
    double distance,
    std::vector<CPointKdTree::PointId>& nearby) const
  {
    const double distance2 = distance * distance;
    thread_local std::vector<std::pair<double, CPointKdTree::PointId>> closest;
    this->Vertices->FindClosestNPoints(1, p, closest);
    if (!closest.empty())
    {
      // Most points lie near a vertex; else the triangles around the nearest vertex usually
      // hold the closest point.
      if (closest.front().first <= distance2 ||
          this->AnyAround(closest.front().second, p, distance2))
      {
        return true;
      }
      // A little more than the bound, so that rounding cannot lose a vertex on it.
      constexpr double Margin = 1.0 + 1e-9;
      this->Vertices->FindPointsWithinRadius((distance + this->Reach) * Margin, p, nearby);
      for (const CPointKdTree::PointId v : nearby)
      {
        if (this->AnyAround(v, p, distance2))
        {
          return true;
        }
      }
    }
    for (const std::size_t t : this->LongTriangles)
    {
      if (TriangleDistance2(p, this->Corner(t, 0), this->Corner(t, 1), this->Corner(t, 2)) <=
          distance2)
      {
        return true;
      }
    }
    return false;
  }

private:
  // A triangle longer than this many typical ones is tried on its own (see the class comment).
  static constexpr double LongEdgeFactor = 8.0;

  const double* Corner(std::size_t triangle, int k) const
  {
    return &this->Coordinates[static_cast<std::size_t>(3 * this->Corners[3 * triangle + k])];
  }

  bool AnyAround(CPointKdTree::PointId vertex, const double p[3], double distance2) const
  {
    const auto v = static_cast<std::size_t>(vertex);
    for (vtkIdType k = this->LinkStart[v]; k < this->LinkStart[v + 1]; ++k)
    {
      const std::size_t t = this->Links[static_cast<std::size_t>(k)];
      if (TriangleDistance2(p, this->Corner(t, 0), this->Corner(t, 1), this->Corner(t, 2)) <=
          distance2)
      {
        return true;
      }
    }
    return false;
  }

  std::vector<double> Coordinates;
  std::vector<vtkIdType> Corners; // three vertex ids per triangle
  std::vector<vtkIdType> LinkStart;
  std::vector<std::size_t> Links; // the triangles around vertex v: [LinkStart[v], LinkStart[v + 1])
  std::vector<std::size_t> LongTriangles;
  double Reach = 0.0; // the longest edge of the other triangles
  std::unique_ptr<CPointKdTree> Vertices;
};

vtkSmartPointer<vtkPolyData> Clip(vtkPolyData* marked, double level, bool insideOut)
{
  CMultiTimer::Instance().Start("vtkClipPolyData");
  vtkNew<vtkClipPolyData> clip;
  clip->SetInputData(marked);
  clip->SetValue(level);
  clip->SetInsideOut(insideOut);
  clip->GenerateClipScalarsOff();
  clip->GenerateClippedOutputOff();
  clip->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(clip->GetOutput());
  CMultiTimer::Instance().Stop("vtkClipPolyData");
  return result;
}
}

vtkSmartPointer<vtkPolyData> MarkSurfaceCoverage(vtkPolyData* data,
  vtkPolyData* surface,
  double searchRadius,
  const double bounds[6],
  double tolerance,
  double maxHoleDepth)
{
  CMultiTimer::Instance().Start("vtkPolyDataMarkCoveredCells");
  vtkNew<vtkPolyDataMarkCoveredCells> coverage;
  coverage->SetInputData(surface);
  coverage->SetCoveringPoints(data);
  coverage->SetSearchRadius(searchRadius);
  coverage->Update();
  CMultiTimer::Instance().Stop("vtkPolyDataMarkCoveredCells");

  CMultiTimer::Instance().Start("vtkCropPolyData");
  vtkNew<vtkCropPolyData> crop;
  crop->SetInputConnection(coverage->GetOutputPort());
  crop->SetBounds(bounds);
  crop->SetTolerance(tolerance);
  crop->SetMaxHoleDepth(maxHoleDepth);
  crop->Update();
  auto marked = vtkSmartPointer<vtkPolyData>::New();
  marked->DeepCopy(crop->GetOutput());
  CMultiTimer::Instance().Stop("vtkCropPolyData");
  return marked;
}

vtkSmartPointer<vtkPolyData> StandardCut(vtkPolyData* marked)
{
  return Clip(marked, StandardCutLevel, true);
}

vtkSmartPointer<vtkPolyData> AggressiveCut(vtkPolyData* marked)
{
  vtkSmartPointer<vtkPolyData> covered = Clip(marked, AggressiveCutLevel, false);
  return StandardCut(covered);
}

vtkSmartPointer<vtkPolyData> CropSurfaceToData(vtkPolyData* data,
  vtkPolyData* surface,
  const ReconstructionSettings& settings)
{
  std::cout << "Cropping surface" << std::endl;
  double bounds[6];
  surface->GetBounds(bounds);
  vtkSmartPointer<vtkPolyData> marked = MarkSurfaceCoverage(
    data, surface, settings.NormalRadius, bounds, 1.5 * settings.MaxPlaneDistance);
  vtkSmartPointer<vtkPolyData> cropped =
    settings.AggresiveCrop ? AggressiveCut(marked) : StandardCut(marked);
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(cropped);
  result->GetPointData()->SetScalars(nullptr);
  return result;
}

vtkSmartPointer<vtkPolyData> ComputeSurfaceDistanceWeights(vtkPolyData* data,
  vtkPolyData* surface,
  const ReconstructionSettings& settings)
{
  if (settings.LocalWeightMaxDist <= 0.0)
  {
    std::cerr << "LocalWeightMaxDist must be positive to weigh distances" << std::endl;
    return nullptr;
  }
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(0, surface);
  difference->SetInputData(1, data);
  difference->Update();
  auto weighted = vtkSmartPointer<vtkPolyData>::New();
  weighted->DeepCopy(difference->GetOutput());

  vtkDoubleArray* distances = vtkDoubleArray::SafeDownCast(weighted->GetPointData()->GetScalars());
  if (!distances)
  {
    std::cerr << "No scalars!" << std::endl;
    return nullptr;
  }
  const double maxDistance = settings.LocalWeightMaxDist;
  for (vtkIdType i = 0; i < distances->GetNumberOfTuples(); ++i)
  {
    double d = distances->GetValue(i);
    if (d < settings.MaxPlaneDistance)
    {
      d = 0.0;
    }
    distances->SetValue(i, 1.0 - std::min(maxDistance, d) / maxDistance);
  }
  return weighted;
}

bool CountLeftOutPoints(vtkPolyData* cloud,
  vtkPolyData* surface,
  LeftOutPoints& result,
  double medianSpacing)
{
  result = LeftOutPoints();
  if (!surface || surface->GetNumberOfPolys() == 0)
  {
    std::cerr << "No surface to measure the points left out against" << std::endl;
    return false;
  }
  if (!cloud || cloud->GetNumberOfPoints() == 0)
  {
    std::cerr << "No point spacing to measure the points left out with" << std::endl;
    return false;
  }
  if (!(medianSpacing > 0.0 && std::isfinite(medianSpacing)))
  {
    std::vector<double> spacings;
    ComputeNearestNeighbourDistances(cloud->GetPoints(), spacings);
    if (spacings.empty())
    {
      std::cerr << "No point spacing to measure the points left out with" << std::endl;
      return false;
    }
    // The median as Fractile defines it (the element at trunc(n / 2) of the sorted list),
    // selected without sorting the whole list.
    const auto middle = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
    std::nth_element(spacings.begin(), middle, spacings.end());
    medianSpacing = *middle;
  }
  result.Distance = LeftOutSpacings * medianSpacing;
  result.Total = cloud->GetNumberOfPoints();

  const SurfaceTriangles triangles(surface);
  if (!triangles.IsUsable())
  {
    std::cerr << "The surface has non-finite coordinates; no points left out can be counted"
              << std::endl;
    return false;
  }
  // Each point asks the surface only whether some triangle comes within the distance, and stops
  // at the first that does. Blocks of points run on all threads, each counting its own.
  constexpr vtkIdType BlockSize = 4096;
  const int blocks = static_cast<int>((result.Total + BlockSize - 1) / BlockSize);
  std::vector<long long> counts(static_cast<std::size_t>(blocks), 0);
  ParallelFor(blocks, 0,
    [&](int block)
    {
      std::vector<CPointKdTree::PointId> nearby;
      double p[3];
      const vtkIdType end = std::min(result.Total, (block + 1) * BlockSize);
      for (vtkIdType i = block * BlockSize; i < end; ++i)
      {
        cloud->GetPoint(i, p);
        if (!triangles.ComesWithin(p, result.Distance, nearby))
        {
          ++counts[static_cast<std::size_t>(block)];
        }
      }
    });
  for (const long long count : counts)
  {
    result.Count += count;
  }
  return true;
}

}
