#include "vtkExtensionLib/CPointNeighbourSearch.h"

#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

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

CPointNeighbourSearch::CPointNeighbourSearch(vtkPoints* points, int pointsPerBucket)
  : Points(points)
  , NumberOfPoints(points ? points->GetNumberOfPoints() : 0)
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
    else if (auto* floats = vtkFloatArray::FastDownCast(coordinates))
    {
      this->FloatCoordinates = floats->GetPointer(0);
    }
  }
  this->Holder = vtkSmartPointer<vtkPolyData>::New();
  this->Holder->SetPoints(points);
  this->Locator = vtkSmartPointer<vtkStaticPointLocator>::New();
  this->Locator->SetNumberOfPointsPerBucket(std::max(1, pointsPerBucket));
  this->Locator->SetDataSet(this->Holder);
  this->Locator->BuildLocator();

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
  double p[3];
  if (this->DoubleCoordinates)
  {
    const double* q = this->DoubleCoordinates + 3 * id;
    p[0] = q[0], p[1] = q[1], p[2] = q[2];
  }
  else if (this->FloatCoordinates)
  {
    const float* q = this->FloatCoordinates + 3 * id;
    p[0] = q[0], p[1] = q[1], p[2] = q[2];
  }
  else
  {
    this->Points->GetPoint(id, p);
  }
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
  this->Locator->FindPointsWithinRadius(this->LocatorRadius(radius, x), x, result);
  const double radius2 = radius * radius;
  vtkIdType kept = 0;
  for (vtkIdType k = 0; k < result->GetNumberOfIds(); ++k)
  {
    const vtkIdType id = result->GetId(k);
    if (this->Distance2(id, x) <= radius2)
    {
      result->SetId(kept++, id);
    }
  }
  result->SetNumberOfIds(kept);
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
  const vtkIdType wanted = std::min<vtkIdType>(count, this->NumberOfPoints);

  // One more than wanted shows whether the cut falls inside a run of equal distances.
  this->Locator->FindClosestNPoints(
    static_cast<int>(std::min<vtkIdType>(wanted + 1, this->NumberOfPoints)), x, result);
  std::vector<std::pair<double, vtkIdType>> ranked;
  ranked.reserve(static_cast<size_t>(result->GetNumberOfIds()));
  for (vtkIdType k = 0; k < result->GetNumberOfIds(); ++k)
  {
    ranked.emplace_back(this->Distance2(result->GetId(k), x), result->GetId(k));
  }
  std::sort(ranked.begin(), ranked.end());
  if (static_cast<vtkIdType>(ranked.size()) > wanted &&
      ranked[static_cast<size_t>(wanted)].first == ranked[static_cast<size_t>(wanted - 1)].first)
  {
    // A tie at the cut: gather every point at the cut distance so the smaller ids win.
    const double cut = std::sqrt(ranked[static_cast<size_t>(wanted - 1)].first);
    this->Locator->FindPointsWithinRadius(this->LocatorRadius(cut, x), x, result);
    ranked.clear();
    for (vtkIdType k = 0; k < result->GetNumberOfIds(); ++k)
    {
      ranked.emplace_back(this->Distance2(result->GetId(k), x), result->GetId(k));
    }
    std::sort(ranked.begin(), ranked.end());
  }
  const vtkIdType taken = std::min<vtkIdType>(wanted, static_cast<vtkIdType>(ranked.size()));
  result->SetNumberOfIds(taken);
  for (vtkIdType k = 0; k < taken; ++k)
  {
    result->SetId(k, ranked[static_cast<size_t>(k)].second);
  }
}

vtkIdType CPointNeighbourSearch::FindClosestPoint(const double x[3]) const
{
  if (this->NumberOfPoints == 0)
  {
    return -1;
  }
  vtkNew<vtkIdList> closest;
  this->FindClosestNPoints(1, x, closest);
  return closest->GetNumberOfIds() > 0 ? closest->GetId(0) : -1;
}
