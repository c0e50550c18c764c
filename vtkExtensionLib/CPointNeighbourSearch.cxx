/*
 * Answers neighbour queries by passing them to a k-d tree and copying the ids into the caller's
 * list. The constructor settles where the coordinates live and then builds the tree over them. An
 * empty set gets no tree, so each query checks for that before using it. Queries change no member
 * and keep their scratch lists per thread.
 */
#include "vtkExtensionLib/CPointNeighbourSearch.h"

#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkPoints.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tessela
{

CPointNeighbourSearch::CPointNeighbourSearch(vtkPoints* points)
  : NumberOfPoints(points ? points->GetNumberOfPoints() : 0)
{
  if (this->NumberOfPoints == 0)
  {
    return;
  }
  vtkDataArray* coordinates = points->GetData();
  // The tree reads x, y, z triples, so the array is used in place only if it holds three
  // components of type double.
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
    // Points into Widened, which must not be resized from here on.
    this->DoubleCoordinates = this->Widened.data();
  }
  this->Tree = std::make_unique<CPointKdTree>(this->DoubleCoordinates, this->NumberOfPoints);
}

CPointNeighbourSearch::~CPointNeighbourSearch() = default;

std::vector<vtkIdType> CPointNeighbourSearch::GetSpatialOrder() const
{
  if (!this->Tree)
  {
    return {};
  }
  const std::vector<CPointKdTree::PointId>& order = this->Tree->GetSpatialOrder();
  return std::vector<vtkIdType>(order.begin(), order.end());
}

void CPointNeighbourSearch::FindPointsWithinRadius(double radius,
  const double x[3],
  vtkIdList* result) const
{
  result->Reset();
  // The negated test also rejects NaN, which radius < 0.0 would let through.
  if (this->NumberOfPoints == 0 || !(radius >= 0.0))
  {
    return;
  }
  // The tree's test is this class's: squared distance <= radius * radius. Queries run on many
  // threads at once; each keeps its own scratch list.
  thread_local std::vector<CPointKdTree::PointId> found;
  this->Tree->FindPointsWithinRadius(radius, x, found);
  // Sorting provides the ascending ids, whatever order the tree reports them in.
  std::sort(found.begin(), found.end());
  // The length is set first because SetId does no range check.
  result->SetNumberOfIds(static_cast<vtkIdType>(found.size()));
  for (std::size_t k = 0; k < found.size(); ++k)
  {
    result->SetId(static_cast<vtkIdType>(k), found[k]);
  }
}

void CPointNeighbourSearch::FindClosestNPoints(int count,
  const double x[3],
  vtkIdList* result) const
{
  // Cleared before the early return, so no ids from an earlier query remain.
  result->Reset();
  if (this->NumberOfPoints == 0 || count <= 0)
  {
    return;
  }
  // The tree ranks by (squared distance, id), which is this class's canonical order.
  thread_local std::vector<std::pair<double, CPointKdTree::PointId>> ranked;
  this->Tree->FindClosestNPoints(count, x, ranked);
  // Sized by what was found, which can be less than count.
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
  // With one result asked for, the tree's ranking settles ties by the smaller id. The list can be
  // empty even for a non-empty set, since the index leaves out non-finite points.
  return closest.empty() ? -1 : static_cast<vtkIdType>(closest.front().second);
}

}
