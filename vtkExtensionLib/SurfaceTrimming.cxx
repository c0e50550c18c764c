/*
 * Drops the polygons of a surface that lie too far, measured along its edges, from the vertices
 * with data nearby. TrimFarFromCoverage first has DistanceFromCoverage fill one distance per
 * point; that search starts from the covered points together and walks the adjacency built by
 * BuildEdgeGraph. The distances are indexed by the surface's point ids, so ids are renumbered only
 * after the polygons have been chosen. Infinity means beyond the limit or never reached, and with
 * a finite keepDistance both count as far.
 */
#include "vtkExtensionLib/SurfaceTrimming.h"

#include "vtkExtensionLib/vtkPolyDataMarkCoveredCells.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

namespace tessela
{

namespace
{
// The neighbours of every point along the polygon edges, in compressed rows (each row sorted
// and without repeats, so that the search order is fixed by the point ids alone).
struct EdgeGraph
{
  // The neighbours of point i are the entries from First[i] up to, but not including, First[i +
  // 1]; a point on no edge has an empty row. A single triangle 0, 1, 2 gives First = 0, 2, 4, 6
  // and Neighbours = 1, 2, 0, 2, 0, 1.
  std::vector<vtkIdType> First; // row start per point, one more entry at the end
  std::vector<vtkIdType> Neighbours;
};

EdgeGraph BuildEdgeGraph(vtkPolyData* surface)
{
  const vtkIdType points = surface->GetNumberOfPoints();
  std::vector<std::pair<vtkIdType, vtkIdType>> edges;
  vtkCellArray* polygons = surface->GetPolys();
  edges.reserve(static_cast<std::size_t>(2 * polygons->GetNumberOfConnectivityIds()));
  vtkNew<vtkIdList> ids;
  for (polygons->InitTraversal(); polygons->GetNextCell(ids);)
  {
    const vtkIdType n = ids->GetNumberOfIds();
    for (vtkIdType k = 0; k < n; ++k)
    {
      // The modulo adds the closing edge from the last corner to the first. A corner repeated in
      // succession would make a point its own neighbour, hence the test below.
      const vtkIdType a = ids->GetId(k);
      const vtkIdType b = ids->GetId((k + 1) % n);
      if (a != b)
      {
        edges.emplace_back(a, b);
        edges.emplace_back(b, a);
      }
    }
  }
  // An edge shared by two triangles was entered twice in each direction. Sorting puts the copies
  // side by side for unique and leaves the pairs in row order, so the second members can later be
  // appended as they come.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  EdgeGraph graph;
  graph.First.assign(static_cast<std::size_t>(points) + 1, 0);
  for (const auto& edge : edges)
  {
    // Counting one slot further on lets the running sum below turn the counts directly into row
    // starts.
    ++graph.First[static_cast<std::size_t>(edge.first) + 1];
  }
  for (std::size_t i = 1; i < graph.First.size(); ++i)
  {
    graph.First[i] += graph.First[i - 1];
  }
  graph.Neighbours.reserve(edges.size());
  for (const auto& edge : edges)
  {
    graph.Neighbours.push_back(edge.second);
  }
  return graph;
}
}

void DistanceFromCoverage(vtkPolyData* surface,
  vtkPointSet* data,
  double coverageRadius,
  double limit,
  std::vector<double>& distance)
{
  constexpr double Far = std::numeric_limits<double>::infinity();
  const vtkIdType points = surface != nullptr ? surface->GetNumberOfPoints() : 0;
  distance.assign(static_cast<std::size_t>(points), Far);
  // Without data every point keeps infinity, which TrimFarFromCoverage reads as nothing worth
  // keeping.
  if (points == 0 || data == nullptr || data->GetNumberOfPoints() == 0)
  {
    return;
  }

  // Coverage exactly as the crop judges it.
  vtkNew<vtkPolyDataMarkCoveredCells> coverage;
  coverage->SetInputData(surface);
  coverage->SetCoveringPoints(data);
  coverage->SetSearchRadius(coverageRadius);
  coverage->Update();
  vtkDataArray* covered = coverage->GetOutput()->GetPointData()->GetScalars();
  if (covered == nullptr || covered->GetNumberOfTuples() != points)
  {
    return;
  }

  const EdgeGraph graph = BuildEdgeGraph(surface);
  vtkPoints* positions = surface->GetPoints();
  using Entry = std::pair<double, vtkIdType>;
  // Smallest distance first, and the smaller point id first among equal distances, so the order of
  // visits is fixed.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  for (vtkIdType i = 0; i < points; ++i)
  {
    if (covered->GetTuple1(i) > 0.5)
    {
      distance[static_cast<std::size_t>(i)] = 0.0;
      queue.emplace(0.0, i);
    }
  }
  while (!queue.empty())
  {
    const auto [reached, i] = queue.top();
    queue.pop();
    if (reached > distance[static_cast<std::size_t>(i)])
    {
      continue; // a stale entry: i was reached on a shorter path since
    }
    double p[3];
    positions->GetPoint(i, p);
    for (vtkIdType k = graph.First[static_cast<std::size_t>(i)];
         k < graph.First[static_cast<std::size_t>(i) + 1]; ++k)
    {
      const vtkIdType j = graph.Neighbours[static_cast<std::size_t>(k)];
      double q[3];
      positions->GetPoint(j, q);
      const double step = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                    (p[2] - q[2]) * (p[2] - q[2]));
      const double through = reached + step;
      // Points beyond the limit never enter the queue, which confines the search to the
      // surroundings of the covered part. With a limit of 5 and a point reached at 3, a step of
      // 1.5 records 4.5, while a step of 2.5 is ignored.
      if (through <= limit && through < distance[static_cast<std::size_t>(j)])
      {
        distance[static_cast<std::size_t>(j)] = through;
        queue.emplace(through, j);
      }
    }
  }
}

vtkSmartPointer<vtkPolyData> TrimFarFromCoverage(vtkPolyData* surface,
  vtkPointSet* data,
  double coverageRadius,
  double keepDistance)
{
  std::vector<double> distance;
  DistanceFromCoverage(surface, data, coverageRadius, keepDistance, distance);

  vtkCellArray* polygons = surface->GetPolys();
  vtkNew<vtkCellArray> kept;
  std::vector<vtkIdType> newIndex(distance.size(), -1);
  vtkNew<vtkIdList> ids;
  vtkIdType dropped = 0;
  for (polygons->InitTraversal(); polygons->GetNextCell(ids);)
  {
    bool near = false;
    for (vtkIdType k = 0; k < ids->GetNumberOfIds() && !near; ++k)
    {
      // One near corner is enough, so polygons at the new border can have other corners beyond
      // keepDistance.
      near = distance[static_cast<std::size_t>(ids->GetId(k))] <= keepDistance;
    }
    if (!near)
    {
      ++dropped;
      continue;
    }
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      // Here 0 only marks a point as used; its real index is assigned after all polygons have been
      // tested.
      newIndex[static_cast<std::size_t>(ids->GetId(k))] = 0;
    }
    kept->InsertNextCell(ids);
  }
  if (dropped == 0)
  {
    // The caller gets its own object here, not a copy, so later changes to the result would also
    // change the input.
    return surface;
  }

  // Renumber the points in use in their old order.
  vtkNew<vtkPoints> points;
  points->SetDataType(surface->GetPoints()->GetDataType());
  for (std::size_t i = 0; i < newIndex.size(); ++i)
  {
    // Each entry is visited once, so a real index of 0 is not mistaken for the mark. If points 1,
    // 3 and 4 of five are used, newIndex ends as -1, 0, -1, 1, 2.
    if (newIndex[i] == 0)
    {
      newIndex[i] = points->InsertNextPoint(surface->GetPoint(static_cast<vtkIdType>(i)));
    }
  }
  vtkNew<vtkCellArray> renumbered;
  renumbered->AllocateExact(kept->GetNumberOfCells(), kept->GetNumberOfConnectivityIds());
  for (kept->InitTraversal(); kept->GetNextCell(ids);)
  {
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      ids->SetId(k, newIndex[static_cast<std::size_t>(ids->GetId(k))]);
    }
    renumbered->InsertNextCell(ids);
  }
  auto trimmed = vtkSmartPointer<vtkPolyData>::New();
  trimmed->SetPoints(points);
  trimmed->SetPolys(renumbered);
  return trimmed;
}

}
