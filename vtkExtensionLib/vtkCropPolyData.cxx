/*
 * Decides which vertices of a surface are to be cut away, recording the decision in the point
 * scalars and leaving points and cells as they are. RequestData copies the input, marks uncovered
 * vertices near the box faces and lets FloodFill spread that mark until covered vertices stop it.
 * When a hole depth is set, CutDeepRegions then examines the uncovered regions that remain. Both
 * steps share the output's mark array, and the second depends on the cell links that FloodFill
 * builds, so their order matters.
 */
#include "vtkExtensionLib/vtkCropPolyData.h"

#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <vtkMath.h>

#include <cmath>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <queue>
#include <vector>

namespace tessela
{

vtkStandardNewMacro(vtkCropPolyData);

namespace
{
// The marks are compared for exact equality. A scalar with another value, such as 0.5, is neither
// a seed nor passable, so it stops the spreading just as a covered vertex does.
constexpr double Uncovered = 0.0;
constexpr double Covered = 1.0;
constexpr double CutAway = 2.0;

// Measures the distance to the planes of the six faces, one coordinate at a time. With x bounds 0
// and 10 and a tolerance of 0.1, x = 9.95 is near whatever y and z are. The comparison is strict,
// so a tolerance of 0 matches nothing.
bool NearBoxFace(const double p[3], const double bounds[6], double tolerance)
{
  for (int axis = 0; axis < 3; ++axis)
  {
    if (std::fabs(p[axis] - bounds[2 * axis]) < tolerance ||
        std::fabs(p[axis] - bounds[2 * axis + 1]) < tolerance)
    {
      return true;
    }
  }
  return false;
}

// Spreads the cut-away mark from every marked vertex through uncovered vertices.
void FloodFill(vtkPolyData* surface, vtkDoubleArray* marks)
{
  // GetPointCells needs these links, here and later in CutDeepRegions.
  surface->BuildLinks();
  std::deque<vtkIdType> queue;
  for (vtkIdType i = 0; i < marks->GetNumberOfTuples(); ++i)
  {
    // Vertices that arrive already marked as cut away in the input are seeds too, not just those
    // found near the box.
    if (marks->GetValue(i) == CutAway)
    {
      queue.push_back(i);
    }
  }
  vtkNew<vtkIdList> cells;
  vtkNew<vtkIdList> cellPoints;
  while (!queue.empty())
  {
    const vtkIdType vertex = queue.front();
    queue.pop_front();
    marks->SetValue(vertex, CutAway);
    surface->GetPointCells(vertex, cells);
    for (vtkIdType c = 0; c < cells->GetNumberOfIds(); ++c)
    {
      surface->GetCellPoints(cells->GetId(c), cellPoints);
      for (vtkIdType k = 0; k < cellPoints->GetNumberOfIds(); ++k)
      {
        const vtkIdType neighbour = cellPoints->GetId(k);
        if (marks->GetValue(neighbour) == Uncovered)
        {
          // Marking before queueing makes sure that a vertex reached through several cells is
          // queued once.
          marks->SetValue(neighbour, CutAway);
          queue.push_back(neighbour);
        }
      }
    }
  }
}
}

namespace
{
// The vertices that share a cell with vertex (links must be built).
void VertexNeighbours(vtkPolyData* surface,
  vtkIdType vertex,
  vtkIdList* cells,
  vtkIdList* cellPoints,
  std::vector<vtkIdType>& neighbours)
{
  // A vertex in two adjoining triangles is listed twice, which the callers tolerate because they
  // check the depth or the visited flag. In cells with more than three corners, diagonal corners
  // count as neighbours as well.
  neighbours.clear();
  surface->GetPointCells(vertex, cells);
  for (vtkIdType c = 0; c < cells->GetNumberOfIds(); ++c)
  {
    surface->GetCellPoints(cells->GetId(c), cellPoints);
    for (vtkIdType k = 0; k < cellPoints->GetNumberOfIds(); ++k)
    {
      if (cellPoints->GetId(k) != vertex)
      {
        neighbours.push_back(cellPoints->GetId(k));
      }
    }
  }
}

// Marks as cut away every uncovered region that holds a vertex farther than maxDepth from the
// covered vertices along the edges (Dijkstra from all covered vertices at once); returns the
// number of regions cut.
int CutDeepRegions(vtkPolyData* surface, vtkDoubleArray* marks, double maxDepth)
{
  const vtkIdType count = marks->GetNumberOfTuples();
  std::vector<double> depth(static_cast<size_t>(count), std::numeric_limits<double>::infinity());
  using Entry = std::pair<double, vtkIdType>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  for (vtkIdType i = 0; i < count; ++i)
  {
    if (marks->GetValue(i) == Covered)
    {
      depth[static_cast<size_t>(i)] = 0.0;
      queue.push({ 0.0, i });
    }
  }
  vtkNew<vtkIdList> cells;
  vtkNew<vtkIdList> cellPoints;
  std::vector<vtkIdType> neighbours;
  double p[3];
  double q[3];
  while (!queue.empty())
  {
    const auto [distance, vertex] = queue.top();
    queue.pop();
    // A shorter path to this vertex was found after the entry was queued, and its neighbours have
    // been handled from there.
    if (distance > depth[static_cast<size_t>(vertex)])
    {
      continue;
    }
    surface->GetPoint(vertex, p);
    VertexNeighbours(surface, vertex, cells, cellPoints, neighbours);
    for (vtkIdType neighbour : neighbours)
    {
      // Paths run through uncovered vertices only: covered ones already have depth 0, and those
      // cut away by FloodFill form a barrier.
      if (marks->GetValue(neighbour) != Uncovered)
      {
        continue;
      }
      surface->GetPoint(neighbour, q);
      const double through = distance + std::sqrt(vtkMath::Distance2BetweenPoints(p, q));
      if (through < depth[static_cast<size_t>(neighbour)])
      {
        depth[static_cast<size_t>(neighbour)] = through;
        queue.push({ through, neighbour });
      }
    }
  }

  // Each uncovered region is judged as a whole by its deepest vertex.
  std::vector<char> visited(static_cast<size_t>(count), 0);
  // Serves as both the list of members and the queue of the search. It grows during the loop, so
  // it is walked by index; appending could invalidate iterators.
  std::vector<vtkIdType> region;
  int cut = 0;
  for (vtkIdType seed = 0; seed < count; ++seed)
  {
    if (marks->GetValue(seed) != Uncovered || visited[static_cast<size_t>(seed)])
    {
      continue;
    }
    region.assign(1, seed);
    visited[static_cast<size_t>(seed)] = 1;
    double deepest = 0.0;
    for (size_t k = 0; k < region.size(); ++k)
    {
      const vtkIdType vertex = region[k];
      // A region with no path to a covered vertex has infinite depth and is therefore cut for any
      // finite maxDepth.
      deepest = std::max(deepest, depth[static_cast<size_t>(vertex)]);
      VertexNeighbours(surface, vertex, cells, cellPoints, neighbours);
      for (vtkIdType neighbour : neighbours)
      {
        if (marks->GetValue(neighbour) == Uncovered && !visited[static_cast<size_t>(neighbour)])
        {
          visited[static_cast<size_t>(neighbour)] = 1;
          region.push_back(neighbour);
        }
      }
    }
    // With maxDepth = 2, depths of 0.5, 1.5 and 2.5 cut all three vertices, including the shallow
    // ones, while a region whose deepest vertex is at 1.8 stays uncovered as a hole to keep.
    if (deepest > maxDepth)
    {
      for (vtkIdType vertex : region)
      {
        marks->SetValue(vertex, CutAway);
      }
      ++cut;
    }
  }
  return cut;
}
}

void vtkCropPolyData::SetBounds(const double bounds[6])
{
  for (int i = 0; i < 6; ++i)
  {
    this->Bounds[i] = bounds[i];
  }
  this->Modified();
}

int vtkCropPolyData::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  std::cout << "Beginning vtkCropPolyData" << std::endl;
  if (input->GetNumberOfPoints() == 0)
  {
    return 1;
  }
  // The marks are changed in place below, so the output needs its own array; a shared one would
  // alter the input's scalars.
  output->DeepCopy(input);

  // The cast yields null for scalars of another type, so float marks are treated like missing
  // ones.
  vtkDoubleArray* inputMarks = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  vtkDoubleArray* marks = vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars());
  if (!inputMarks)
  {
    std::cerr << "No scalars in input" << std::endl;
  }
  else if (!marks)
  {
    std::cerr << "No scalars in output" << std::endl;
  }
  else
  {
    int edgePoints = 0;
    for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
    {
      // Covered vertices near the box are passed over, so data reaching up to the box is not cut.
      if (inputMarks->GetValue(i) != Uncovered)
      {
        continue;
      }
      double p[3];
      input->GetPoint(i, p);
      if (NearBoxFace(p, this->Bounds, this->Tolerance))
      {
        marks->SetValue(i, CutAway);
        ++edgePoints;
      }
    }
    std::cout << "Found " << edgePoints << " edgepoints" << std::endl;
  }

  if (!marks)
  {
    std::cerr << "No scalars in output" << std::endl;
    // The output remains an unmarked copy of the input, and the pipeline still sees a successful
    // run.
    return 1;
  }
  FloodFill(output, marks);
  // Zero or a negative depth turns this step off, leaving enclosed holes of any size uncovered but
  // not cut. It runs after the flood fill so that regions open to the box are already gone and are
  // not counted here.
  if (this->MaxHoleDepth > 0.0)
  {
    const int cut = CutDeepRegions(output, marks, this->MaxHoleDepth);
    std::cout << "Cut " << cut << " uncovered regions deeper than " << this->MaxHoleDepth
              << std::endl;
  }
  return 1;
}

void vtkCropPolyData::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Bounds: (" << this->Bounds[0] << ", " << this->Bounds[1] << ", "
     << this->Bounds[2] << ", " << this->Bounds[3] << ", " << this->Bounds[4] << ", "
     << this->Bounds[5] << ")\n";
  os << indent << "Tolerance: " << this->Tolerance << '\n';
  os << indent << "MaxHoleDepth: " << this->MaxHoleDepth << '\n';
}

}
