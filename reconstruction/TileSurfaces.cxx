/*
 * Splits the cubes of a tiled grid into the part a tile contours alone and the seam band, contours
 * either part, and joins or cuts the resulting triangle surfaces. A tile's field passes through
 * NodeIndexView into ContourCubes; the band goes through ContourSeamBand, which gathers node
 * values of several tiles into a volume per box and calls the same ContourCubes. Because vertices
 * come from node values and indices alone, WeldExactly and CutAround can recognise points by their
 * bits. No state is kept between calls, but a border vertex that moves even by rounding no longer
 * joins.
 */
#include "reconstruction/TileSurfaces.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkExtractVOI.h>
#include <vtkImageData.h>
#include <vtkMarchingCubes.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <unordered_map>

namespace tessela
{

namespace
{
// Whether tile K has a neighbour below (side 0) or above (side 1) along axis.
bool HasNeighbour(const TilePlan& plan, int tile, int axis, int side)
{
  // With three tiles along an axis, positions 1 and 2 have a neighbour below and positions 0 and 1
  // have one above. An outer face of the grid has none, so no band is cut there.
  int position[3];
  plan.TileCoordinates(tile, position);
  return side == 0 ? position[axis] > 0 : position[axis] + 1 < plan.Tiles[axis];
}

// The sample of a node-index volume at global node (i, j, k); the caller keeps it inside.
double NodeValue(vtkImageData* field, vtkDataArray* values, const int node[3])
{
  // Samples run with i fastest and are counted from the extent's minima. For the extent 10..19,
  // 0..4, 0..9, node (12, 1, 2) has index 2 + 10 * (1 + 5 * 2) = 112. Nothing is checked here: a
  // node outside would read some other node's sample or run past the array.
  const int* extent = field->GetExtent();
  const vtkIdType nx = extent[1] - extent[0] + 1;
  const vtkIdType ny = extent[3] - extent[2] + 1;
  const vtkIdType index =
    (node[0] - extent[0]) + nx * ((node[1] - extent[2]) + ny * (node[2] - extent[4]));
  return values->GetComponent(index, 0);
}

// A position as a hash key. Equality and hash both work on the raw bits of the three doubles, so
// equal keys hash alike and no tolerance enters; points that differ in the last bit stay two
// points.
struct PointKey
{
  double X[3];
  bool operator==(const PointKey& other) const
  {
    return std::memcmp(this->X, other.X, sizeof(this->X)) == 0;
  }
};
struct PointKeyHash
{
  std::size_t operator()(const PointKey& key) const
  {
    std::uint64_t bits[3];
    std::memcpy(bits, key.X, sizeof(bits));
    std::uint64_t hash = 1469598103934665603ull;
    for (const std::uint64_t word : bits)
    {
      hash = (hash ^ word) * 1099511628211ull;
      // Round coordinates differ mostly in the high bits of a double, and a product carries bits
      // upwards only. The shift brings them down again, so that they reach the low bits of the
      // hash as well.
      hash ^= hash >> 29;
    }
    return static_cast<std::size_t>(hash);
  }
};
}

CubeBox TileCubes(const TilePlan& plan, int tile)
{
  int nodes[6];
  plan.CoreNodes(tile, nodes);
  CubeBox box;
  for (int axis = 0; axis < 3; ++axis)
  {
    box[2 * axis] = nodes[2 * axis];
    // The core is half-open, so its last cube starts one node below its end. On an axis of 100
    // nodes cut at 0, 50 and 100, tile 0 gets cubes 0 to 49 and tile 1 gets cubes 50 to min(99,
    // 98) = 98.
    box[2 * axis + 1] = std::min(nodes[2 * axis + 1] - 1, plan.Nodes[axis] - 2);
  }
  return box;
}

bool InteriorCubes(const TilePlan& plan, int tile, CubeBox& interior)
{
  interior = TileCubes(plan, tile);
  for (int axis = 0; axis < 3; ++axis)
  {
    // Only faces with a neighbour lose cubes. For 100 nodes cut at 50 and BandVoxels = 2, tile 0
    // keeps cubes 0 to 47 and tile 1 keeps 52 to 98, which leaves a band of four cubes, 48 to 51.
    if (HasNeighbour(plan, tile, axis, 0))
    {
      interior[2 * axis] += plan.BandVoxels;
    }
    if (HasNeighbour(plan, tile, axis, 1))
    {
      interior[2 * axis + 1] -= plan.BandVoxels;
    }
    // The loop stops at the first axis with nothing left, so after false the box may be only
    // partly shrunk and must not be used. BandCubes then hands the whole tile to the band.
    if (interior[2 * axis] > interior[2 * axis + 1])
    {
      return false;
    }
  }
  return true;
}

std::vector<CubeBox> BandCubes(const TilePlan& plan, int tile)
{
  const CubeBox all = TileCubes(plan, tile);
  CubeBox interior;
  if (!InteriorCubes(plan, tile, interior))
  {
    return { all };
  }
  // Peel the slabs off axis by axis: what remains after an axis spans only the interior's range
  // along it, so the slabs do not overlap.
  std::vector<CubeBox> band;
  // For cubes 0 to 9 on each axis and an interior of 2 to 7, the slabs are two of 2 x 10 x 10, two
  // of 6 x 2 x 10 and two of 6 x 6 x 2: 400 + 240 + 144 = 784 cubes, which is 1000 less the 216 of
  // the interior.
  CubeBox rest = all;
  for (int axis = 0; axis < 3; ++axis)
  {
    if (interior[2 * axis] > rest[2 * axis])
    {
      CubeBox slab = rest;
      slab[2 * axis + 1] = interior[2 * axis] - 1;
      band.push_back(slab);
    }
    if (interior[2 * axis + 1] < rest[2 * axis + 1])
    {
      CubeBox slab = rest;
      slab[2 * axis] = interior[2 * axis + 1] + 1;
      band.push_back(slab);
    }
    rest[2 * axis] = interior[2 * axis];
    rest[2 * axis + 1] = interior[2 * axis + 1];
  }
  return band;
}

// Gives the samples a refinement level left at exactly 0 (the resampling's background where a
// finer grid reaches beyond the coarser one) the value of the nearest sample that has one, in
// breadth-first order from the known samples, so that the grid's contour finds no level set in
// them and the field beyond the tile's own grid carries on as it ends.
void FillFieldBackground(vtkImageData* field)
{
  int dimensions[3];
  field->GetDimensions(dimensions);
  vtkDataArray* values = field->GetPointData()->GetScalars();
  const vtkIdType nx = dimensions[0];
  const vtkIdType nxy = nx * dimensions[1];
  const vtkIdType count = nxy * dimensions[2];
  std::vector<double> value(count);
  std::vector<unsigned char> known(count, 0);
  std::deque<vtkIdType> queue;
  for (vtkIdType id = 0; id < count; ++id)
  {
    value[id] = values->GetComponent(id, 0);
    // The comparison is exact: a tiny sample that is not 0 counts as known and keeps its value.
    known[id] = value[id] != 0.0 ? 1 : 0;
  }
  for (vtkIdType id = 0; id < count; ++id)
  {
    if (known[id])
    {
      queue.push_back(id);
    }
  }
  if (queue.empty() || static_cast<vtkIdType>(queue.size()) == count)
  {
    return;
  }
  while (!queue.empty())
  {
    const vtkIdType id = queue.front();
    queue.pop_front();
    // Takes the linear index apart again. With 10 x 8 samples per layer, id 237 gives i = 7, j =
    // 23 % 8 = 7 and k = 237 / 80 = 2. The position is needed because id + 1 at the end of a row
    // would already be the next row.
    const int i = static_cast<int>(id % nx);
    const int j = static_cast<int>((id / nx) % dimensions[1]);
    const int k = static_cast<int>(id / nxy);
    const int position[3] = { i, j, k };
    const vtkIdType steps[3] = { 1, nx, nxy };
    for (int axis = 0; axis < 3; ++axis)
    {
      for (const int side : { -1, 1 })
      {
        const int next = position[axis] + side;
        if (next < 0 || next >= dimensions[axis])
        {
          continue;
        }
        const vtkIdType neighbour = id + side * steps[axis];
        if (!known[neighbour])
        {
          // Marked when queued, not when taken out, so that a sample enters the queue once and
          // keeps the value that reached it first. A row of 5, 0, 0, 0, 9 becomes 5, 5, 5, 9, 9:
          // on a tie the sample earlier in the queue wins.
          known[neighbour] = 1;
          value[neighbour] = value[id];
          queue.push_back(neighbour);
        }
      }
    }
  }
  for (vtkIdType id = 0; id < count; ++id)
  {
    values->SetComponent(id, 0, value[id]);
  }
  values->Modified();
}

vtkSmartPointer<vtkImageData> NodeIndexView(vtkImageData* field, const int firstNode[3])
{
  int dimensions[3];
  field->GetDimensions(dimensions);
  auto view = vtkSmartPointer<vtkImageData>::New();
  view->SetOrigin(0.0, 0.0, 0.0);
  view->SetSpacing(1.0, 1.0, 1.0);
  // The extent follows from the field's dimensions alone: 58 nodes that start at global node 46
  // get 46 to 103. The view holds the same array object, so a later change of the field's samples
  // shows here too.
  view->SetExtent(firstNode[0], firstNode[0] + dimensions[0] - 1, firstNode[1],
    firstNode[1] + dimensions[1] - 1, firstNode[2], firstNode[2] + dimensions[2] - 1);
  view->GetPointData()->SetScalars(field->GetPointData()->GetScalars());
  return view;
}

vtkSmartPointer<vtkPolyData> ContourCubes(vtkImageData* nodeField,
  const CubeBox& box,
  const TilePlan& plan,
  double isoValue)
{
  const int* extent = nodeField->GetExtent();
  vtkDataArray* values = nodeField->GetPointData()->GetScalars();
  for (int axis = 0; axis < 3; ++axis)
  {
    // Cubes box[0] to box[1] need the nodes box[0] to box[1] + 1, hence the + 1 here and in the
    // extraction below. The check also protects NodeValue, which trusts its caller.
    if (!values || box[2 * axis] < extent[2 * axis] || box[2 * axis + 1] + 1 > extent[2 * axis + 1])
    {
      std::cerr << "The field does not hold the nodes of the cubes to contour" << std::endl;
      return nullptr;
    }
  }
  vtkNew<vtkExtractVOI> voi;
  voi->SetInputData(nodeField);
  voi->SetVOI(box[0], box[1] + 1, box[2], box[3] + 1, box[4], box[5] + 1);
  vtkNew<vtkMarchingCubes> contour;
  contour->SetInputConnection(voi->GetOutputPort());
  contour->SetValue(0, isoValue);
  contour->ComputeNormalsOff();
  contour->ComputeGradientsOff();
  contour->ComputeScalarsOff();
  contour->Update();
  vtkPolyData* raw = contour->GetOutput();

  // Every vertex lies on a grid edge (or a node): the coordinates that are whole numbers name
  // it, and its place comes from the two node values alone.
  const vtkIdType count = raw->GetNumberOfPoints();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(count);
  const double h = plan.VoxelSize;
  for (vtkIdType id = 0; id < count; ++id)
  {
    double p[3];
    raw->GetPoint(id, p);
    int node[3];
    int along = -1;
    for (int axis = 0; axis < 3; ++axis)
    {
      // A vertex at (12.75, 4, 7) has one fractional coordinate, so along = 0 and its edge runs
      // from node (12, 4, 7) to (13, 4, 7). If all three are whole, along stays -1 and the vertex
      // takes the node's place without interpolation.
      const double whole = std::floor(p[axis]);
      node[axis] = static_cast<int>(whole);
      if (p[axis] != whole)
      {
        along = axis;
      }
    }
    double world[3];
    double offset = 0.0;
    if (along >= 0)
    {
      int next[3] = { node[0], node[1], node[2] };
      ++next[along];
      const double first = NodeValue(nodeField, values, node) - isoValue;
      const double second = NodeValue(nodeField, values, next) - isoValue;
      // With differences 0.3 and -0.1 the offset is 0.3 / 0.4 = 0.75; at node 12, with Origin 5
      // and VoxelSize 0.5, the coordinate becomes 5 + 0.5 * 12.75 = 11.375. Equal values would
      // divide by zero and take the middle.
      offset = first != second ? first / (first - second) : 0.5;
    }
    for (int axis = 0; axis < 3; ++axis)
    {
      world[axis] = plan.Origin[axis] + h * (node[axis] + (axis == along ? offset : 0.0));
    }
    points->SetPoint(id, world);
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  // The new points keep the order of the contour's own, so its triangles can be taken over with
  // their point numbers unchanged.
  surface->SetPolys(raw->GetPolys());
  return surface;
}

namespace
{
// The value of node n in a node-index field, false when the field does not hold it.
bool ValueIn(vtkImageData* field, const int node[3], double& value)
{
  // A tile without data and a node out of range give the same answer, and value is then left as it
  // was, so the caller can go on to the next tile.
  if (!field)
  {
    return false;
  }
  const int* extent = field->GetExtent();
  for (int axis = 0; axis < 3; ++axis)
  {
    if (node[axis] < extent[2 * axis] || node[axis] > extent[2 * axis + 1])
    {
      return false;
    }
  }
  value = NodeValue(field, field->GetPointData()->GetScalars(), node);
  return true;
}
}

vtkSmartPointer<vtkPolyData> ContourSeamBand(const TilePlan& plan,
  const std::vector<vtkSmartPointer<vtkImageData>>& nodeFields,
  double isoValue)
{
  // Nodes no tile computed lie far from every point, on the outside.
  const double farOutside = 1e6 * plan.VoxelSize;
  std::vector<vtkSmartPointer<vtkPolyData>> pieces;
  for (int tile = 0; tile < plan.NumberOfTiles(); ++tile)
  {
    for (const CubeBox& box : BandCubes(plan, tile))
    {
      auto nodes = vtkSmartPointer<vtkImageData>::New();
      nodes->SetOrigin(0.0, 0.0, 0.0);
      nodes->SetSpacing(1.0, 1.0, 1.0);
      nodes->SetExtent(box[0], box[1] + 1, box[2], box[3] + 1, box[4], box[5] + 1);
      nodes->AllocateScalars(VTK_DOUBLE, 1);
      vtkDataArray* values = nodes->GetPointData()->GetScalars();
      bool any = false;
      vtkIdType id = 0;
      for (int k = box[4]; k <= box[5] + 1; ++k)
      {
        for (int j = box[2]; j <= box[3] + 1; ++j)
        {
          for (int i = box[0]; i <= box[1] + 1; ++i, ++id)
          {
            const int node[3] = { i, j, k };
            // Asking the owner first gives a node the same value in every box that touches it.
            // With a cut at 50 and BandVoxels = 2, tile 0's interior ends on node 48, which tile 0
            // owns: the band reads there the very samples the tile contoured from, and the
            // vertices on that plane match bit for bit.
            const int owner = plan.AxisTileOfNode(0, i) +
                              plan.Tiles[0] * (plan.AxisTileOfNode(1, j) +
                                                plan.Tiles[1] * plan.AxisTileOfNode(2, k));
            double value = farOutside;
            bool found = ValueIn(nodeFields[owner], node, value);
            for (int other = 0; !found && other < plan.NumberOfTiles(); ++other)
            {
              found = ValueIn(nodeFields[other], node, value);
            }
            any = any || found;
            values->SetComponent(id, 0, found ? value : farOutside);
          }
        }
      }
      // A box no field reaches would hold one constant value and so no level set.
      if (!any)
      {
        continue;
      }
      vtkSmartPointer<vtkPolyData> piece = ContourCubes(nodes, box, plan, isoValue);
      if (piece && piece->GetNumberOfPolys() > 0)
      {
        pieces.push_back(piece);
      }
    }
  }
  // WeldExactly takes plain pointers; pieces keeps the surfaces alive until it returns.
  std::vector<vtkPolyData*> raw;
  for (const auto& piece : pieces)
  {
    raw.push_back(piece);
  }
  return WeldExactly(raw);
}

vtkSmartPointer<vtkPolyData> WeldExactly(const std::vector<vtkPolyData*>& pieces)
{
  std::unordered_map<PointKey, vtkIdType, PointKeyHash> index;
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> triangles;
  for (vtkPolyData* piece : pieces)
  {
    if (!piece || !piece->GetPolys())
    {
      continue;
    }
    std::vector<vtkIdType> map(piece->GetNumberOfPoints(), -1);
    for (vtkIdType id = 0; id < piece->GetNumberOfPoints(); ++id)
    {
      PointKey key;
      piece->GetPoint(id, key.X);
      // The count before the insertion is the id the new point will get. If the key is there
      // already, emplace leaves its entry alone and the earlier id is used, which is how a point
      // shared by two pieces becomes one.
      const auto found = index.emplace(key, points->GetNumberOfPoints());
      if (found.second)
      {
        points->InsertNextPoint(key.X);
      }
      map[id] = found.first->second;
    }
    vtkCellArray* polys = piece->GetPolys();
    vtkIdType n = 0;
    const vtkIdType* corners = nullptr;
    for (polys->InitTraversal(); polys->GetNextCell(n, corners);)
    {
      if (n != 3)
      {
        continue;
      }
      const vtkIdType triangle[3] = { map[corners[0]], map[corners[1]], map[corners[2]] };
      // Corners that fell together leave a triangle without area, and its doubled edge would
      // distort the edge counts that find borders.
      if (triangle[0] == triangle[1] || triangle[1] == triangle[2] || triangle[0] == triangle[2])
      {
        continue;
      }
      triangles->InsertNextCell(3, triangle);
    }
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(triangles);
  return surface;
}

std::vector<std::array<double, 3>> BorderPoints(const std::vector<vtkPolyData*>& pieces)
{
  std::vector<std::array<double, 3>> border;
  for (vtkPolyData* piece : pieces)
  {
    if (!piece || !piece->GetPolys())
    {
      continue;
    }
    // Counted piece by piece: once two pieces are welded, the edges of their common rim have two
    // triangles and could not be told from the inside. The smaller id goes first so that both
    // directions of an edge share one entry. A point on the rims of two pieces is listed twice.
    std::map<std::pair<vtkIdType, vtkIdType>, int> uses;
    vtkCellArray* polys = piece->GetPolys();
    vtkIdType n = 0;
    const vtkIdType* corners = nullptr;
    for (polys->InitTraversal(); polys->GetNextCell(n, corners);)
    {
      for (vtkIdType c = 0; c < n; ++c)
      {
        const vtkIdType a = corners[c];
        const vtkIdType b = corners[(c + 1) % n];
        ++uses[{ std::min(a, b), std::max(a, b) }];
      }
    }
    std::vector<bool> onBorder(piece->GetNumberOfPoints(), false);
    for (const auto& edge : uses)
    {
      if (edge.second == 1)
      {
        onBorder[edge.first.first] = true;
        onBorder[edge.first.second] = true;
      }
    }
    for (vtkIdType id = 0; id < piece->GetNumberOfPoints(); ++id)
    {
      if (onBorder[id])
      {
        std::array<double, 3> p;
        piece->GetPoint(id, p.data());
        border.push_back(p);
      }
    }
  }
  return border;
}

void CutAround(vtkPolyData* surface,
  const std::vector<std::array<double, 3>>& points,
  int rings,
  vtkPolyData* patch,
  vtkPolyData* rest)
{
  std::unordered_map<PointKey, vtkIdType, PointKeyHash> index;
  for (vtkIdType id = 0; id < surface->GetNumberOfPoints(); ++id)
  {
    PointKey key;
    surface->GetPoint(id, key.X);
    index.emplace(key, id);
  }
  const vtkIdType pointCount = surface->GetNumberOfPoints();
  std::vector<bool> marked(pointCount, false);
  for (const std::array<double, 3>& p : points)
  {
    PointKey key{ { p[0], p[1], p[2] } };
    // Points are matched by their bits, and one that surface does not hold is passed over.
    const auto found = index.find(key);
    if (found != index.end())
    {
      marked[found->second] = true;
    }
  }
  // The triangles as plain lists, and the triangles of every point.
  std::vector<std::array<vtkIdType, 3>> triangles;
  {
    vtkCellArray* polys = surface->GetPolys();
    vtkIdType n = 0;
    const vtkIdType* corners = nullptr;
    for (polys->InitTraversal(); polys->GetNextCell(n, corners);)
    {
      if (n == 3)
      {
        triangles.push_back({ corners[0], corners[1], corners[2] });
      }
    }
  }
  std::vector<std::vector<vtkIdType>> pointTriangles(pointCount);
  for (std::size_t t = 0; t < triangles.size(); ++t)
  {
    for (const vtkIdType corner : triangles[t])
    {
      pointTriangles[corner].push_back(static_cast<vtkIdType>(t));
    }
  }
  std::vector<bool> inPatch(triangles.size(), false);
  // Each ring takes two passes: marking corners while triangles are still being chosen would let
  // one ring run on along the order of the triangles. Ring 1 takes the triangles that touch a
  // given point, ring 2 those that touch ring 1. With rings = 0 the patch stays empty.
  for (int ring = 0; ring < rings; ++ring)
  {
    for (std::size_t t = 0; t < triangles.size(); ++t)
    {
      for (const vtkIdType corner : triangles[t])
      {
        inPatch[t] = inPatch[t] || marked[corner];
      }
    }
    for (std::size_t t = 0; t < triangles.size(); ++t)
    {
      if (inPatch[t])
      {
        for (const vtkIdType corner : triangles[t])
        {
          marked[corner] = true;
        }
      }
    }
  }
  // Both rounds read surface, so neither patch nor rest may be surface itself. A point on the cut
  // goes into both outputs with the same coordinates, and a point without a triangle goes into
  // neither.
  for (const bool wantPatch : { true, false })
  {
    vtkPolyData* out = wantPatch ? patch : rest;
    std::vector<vtkIdType> map(pointCount, -1);
    vtkNew<vtkPoints> outPoints;
    outPoints->SetDataTypeToDouble();
    vtkNew<vtkCellArray> outTriangles;
    for (std::size_t t = 0; t < triangles.size(); ++t)
    {
      if (inPatch[t] != wantPatch)
      {
        continue;
      }
      vtkIdType corners[3];
      for (int c = 0; c < 3; ++c)
      {
        const vtkIdType id = triangles[t][c];
        if (map[id] < 0)
        {
          map[id] = outPoints->InsertNextPoint(surface->GetPoint(id));
        }
        corners[c] = map[id];
      }
      outTriangles->InsertNextCell(3, corners);
    }
    out->Initialize();
    out->SetPoints(outPoints);
    out->SetPolys(outTriangles);
  }
}

EdgeCounts CountEdges(vtkPolyData* surface)
{
  // Two triangles with a common edge make five entries, four used once and one used twice:
  // Boundary = 4, Manifold = 1. A closed surface has Boundary = 0.
  std::map<std::pair<vtkIdType, vtkIdType>, int> uses;
  vtkCellArray* polys = surface->GetPolys();
  vtkIdType n = 0;
  const vtkIdType* corners = nullptr;
  for (polys->InitTraversal(); polys->GetNextCell(n, corners);)
  {
    for (vtkIdType c = 0; c < n; ++c)
    {
      const vtkIdType a = corners[c];
      const vtkIdType b = corners[(c + 1) % n];
      ++uses[{ std::min(a, b), std::max(a, b) }];
    }
  }
  EdgeCounts counts;
  for (const auto& edge : uses)
  {
    if (edge.second == 1)
    {
      ++counts.Boundary;
    }
    else if (edge.second == 2)
    {
      ++counts.Manifold;
    }
    else
    {
      ++counts.NonManifold;
    }
  }
  return counts;
}

}
