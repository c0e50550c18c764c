#include "vtkExtensionLib/CPointNeighbourSearch.h"

#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkPoints.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
// Relative widening of a radius handed to the locator, so that a point exactly on the sphere is
// never lost to the locator's own rounding; the exact test is redone here.
constexpr double RadiusSlack = 1e-9;

double WidenedRadius(double radius)
{
  return radius * (1.0 + RadiusSlack) + RadiusSlack * 1e-3;
}
}

CPointNeighbourSearch::CPointNeighbourSearch(vtkPoints* points)
  : NumberOfPoints(points ? points->GetNumberOfPoints() : 0)
{
  if (this->NumberOfPoints == 0)
  {
    return;
  }
  vtkDataArray* coordinates = points->GetData();
  if (coordinates->GetNumberOfComponents() == 3)
  {
    if (auto* doubles = vtkDoubleArray::FastDownCast(coordinates))
    {
      this->DoubleCoordinates = doubles->GetPointer(0);
    }
  }
  if (!this->DoubleCoordinates)
  {
    // The tree reads contiguous doubles; other storage (usually floats) is widened once, exactly.
    this->Widened.resize(static_cast<std::size_t>(3 * this->NumberOfPoints));
    for (vtkIdType id = 0; id < this->NumberOfPoints; ++id)
    {
      points->GetPoint(id, this->Widened.data() + 3 * id);
    }
    this->DoubleCoordinates = this->Widened.data();
  }
  this->Tree = std::make_unique<CPointKdTree>(this->DoubleCoordinates, this->NumberOfPoints);

  double bounds[6];
  points->GetBounds(bounds);
  double halfDiagonal2 = 0.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    this->Center[axis] = 0.5 * (bounds[2 * axis] + bounds[2 * axis + 1]);
    const double half = 0.5 * (bounds[2 * axis + 1] - bounds[2 * axis]);
    halfDiagonal2 += half * half;
  }
  this->HalfDiagonal = std::sqrt(halfDiagonal2);
}

double CPointNeighbourSearch::LocatorRadius(double radius, const double x[3]) const
{
  // No point lies farther than the far side of the bounding sphere; a larger radius only makes
  // the locator walk (or overflow) a needlessly large bucket range.
  const double dx = x[0] - this->Center[0];
  const double dy = x[1] - this->Center[1];
  const double dz = x[2] - this->Center[2];
  const double reach = std::sqrt(dx * dx + dy * dy + dz * dz) + this->HalfDiagonal;
  return std::min(WidenedRadius(radius), WidenedRadius(reach));
}

CPointNeighbourSearch::~CPointNeighbourSearch() = default;

double CPointNeighbourSearch::Distance2(vtkIdType id, const double x[3]) const
{
  const double* p = this->DoubleCoordinates + 3 * id;
  const double dx = p[0] - x[0];
  const double dy = p[1] - x[1];
  const double dz = p[2] - x[2];
  return dx * dx + dy * dy + dz * dz;
}

void CPointNeighbourSearch::FindPointsWithinRadius(double radius,
  const double x[3],
  vtkIdList* result) const
{
  result->Reset();
  if (this->NumberOfPoints == 0 || !(radius >= 0.0))
  {
    return;
  }
  // Queries run on many threads at once; each keeps its own scratch list.
  thread_local std::vector<CPointKdTree::PointId> candidates;
  this->Tree->FindPointsWithinRadius(this->LocatorRadius(radius, x), x, candidates);
  const double radius2 = radius * radius;
  result->Allocate(static_cast<vtkIdType>(candidates.size()));
  for (const CPointKdTree::PointId id : candidates)
  {
    if (this->Distance2(id, x) <= radius2)
    {
      result->InsertNextId(id);
    }
  }
  std::sort(result->begin(), result->end());
}

void CPointNeighbourSearch::FindClosestNPoints(int count,
  const double x[3],
  vtkIdList* result) const
{
  result->Reset();
  if (this->NumberOfPoints == 0 || count <= 0)
  {
    return;
  }
  // The tree ranks by (squared distance, id), which is this class's canonical order.
  thread_local std::vector<std::pair<double, CPointKdTree::PointId>> ranked;
  this->Tree->FindClosestNPoints(count, x, ranked);
  result->SetNumberOfIds(static_cast<vtkIdType>(ranked.size()));
  for (std::size_t k = 0; k < ranked.size(); ++k)
  {
    result->SetId(static_cast<vtkIdType>(k), ranked[k].second);
  }
}

vtkIdType CPointNeighbourSearch::FindClosestPoint(const double x[3]) const
{
  if (this->NumberOfPoints == 0)
  {
    return -1;
  }
  thread_local std::vector<std::pair<double, CPointKdTree::PointId>> closest;
  this->Tree->FindClosestNPoints(1, x, closest);
  return closest.empty() ? -1 : static_cast<vtkIdType>(closest.front().second);
}
