#include "reconstruction/TileSurfaces.h"

#include "reconstruction/TilePlan.h"
#include "remesh/CQuillRemeshing.h"
#include "vtkExtensionLib/vtkImplicitVolumeMosaic.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
// A signed distance (negative inside) to an analytic surface.
using Distance = std::function<double(const double p[3])>;

// A plan of 2 x 2 x 2 tiles over a grid of unit voxels from the origin, with the cut planes at
// the given node indices.
TilePlan MakeGridPlan(int nodes, const int cuts[3], int tiles = 2)
{
  TilePlan plan;
  plan.VoxelSize = 1.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    plan.Nodes[axis] = nodes;
    plan.Tiles[axis] = tiles;
    plan.Cuts[axis] = { 0 };
    if (tiles == 2)
    {
      plan.Cuts[axis].push_back(cuts[axis]);
    }
    plan.Cuts[axis].push_back(nodes);
  }
  plan.BandVoxels = 2;
  plan.MarginVoxels = 4;
  plan.TileRecords.resize(plan.NumberOfTiles());
  return plan;
}

// The field tile K would compute over its core and margin: the analytic distance plus a smooth
// error of its own, so that neighbouring tiles disagree on the nodes they share, as tiles
// reconstructed from different halos do.
vtkSmartPointer<vtkImageData> TileField(const TilePlan& plan,
  int tile,
  const Distance& distance,
  double error,
  int first[3])
{
  int core[6];
  plan.CoreNodes(tile, core);
  int last[3];
  for (int axis = 0; axis < 3; ++axis)
  {
    first[axis] = std::max(core[2 * axis] - plan.MarginVoxels, 0);
    last[axis] = std::min(core[2 * axis + 1] - 1 + plan.MarginVoxels, plan.Nodes[axis] - 1);
  }
  auto field = vtkSmartPointer<vtkImageData>::New();
  field->SetOrigin(first[0], first[1], first[2]);
  field->SetSpacing(1.0, 1.0, 1.0);
  field->SetExtent(0, last[0] - first[0], 0, last[1] - first[1], 0, last[2] - first[2]);
  field->AllocateScalars(VTK_DOUBLE, 1);
  vtkDataArray* values = field->GetPointData()->GetScalars();
  vtkIdType id = 0;
  for (int k = first[2]; k <= last[2]; ++k)
  {
    for (int j = first[1]; j <= last[1]; ++j)
    {
      for (int i = first[0]; i <= last[0]; ++i, ++id)
      {
        const double p[3] = { double(i), double(j), double(k) };
        values->SetComponent(
          id, 0, distance(p) + error * (tile + 1) * std::sin(0.7 * i + 0.3 * j - 0.5 * k));
      }
    }
  }
  return field;
}

struct Joined
{
  vtkSmartPointer<vtkPolyData> Surface;
  int Tiles = 0; // tiles that contributed triangles of their own
};

// What the tiles and the stitch do, on analytic fields: each tile contours its interior cubes
// from its own field (and, with remesh, remeshes them with the border fixed), the band is
// contoured from the owners' fields (and remeshed the same way), and all is welded.
Joined TileAndStitch(const TilePlan& plan, const Distance& distance, double error, bool remesh)
{
  std::vector<vtkSmartPointer<vtkImageData>> fields;
  std::vector<vtkSmartPointer<vtkImageData>> nodeFields;
  std::vector<vtkSmartPointer<vtkPolyData>> pieces;
  vtkNew<vtkImplicitVolumeMosaic> mosaic;
  Joined joined;
  for (int tile = 0; tile < plan.NumberOfTiles(); ++tile)
  {
    int first[3];
    fields.push_back(TileField(plan, tile, distance, error, first));
    nodeFields.push_back(NodeIndexView(fields.back(), first));
    int core[6];
    plan.CoreNodes(tile, core);
    double owned[6];
    for (int axis = 0; axis < 3; ++axis)
    {
      owned[2 * axis] = core[2 * axis] == 0 ? -1e300 : core[2 * axis];
      owned[2 * axis + 1] = core[2 * axis + 1] == plan.Nodes[axis] ? 1e300 : core[2 * axis + 1];
    }
    mosaic->AddVolume(fields.back(), owned);
    CubeBox interior;
    if (!InteriorCubes(plan, tile, interior))
    {
      continue;
    }
    vtkSmartPointer<vtkPolyData> raw =
      WeldExactly({ ContourCubes(nodeFields.back(), interior, plan, 0.0).GetPointer() });
    if (raw->GetNumberOfPolys() == 0)
    {
      continue;
    }
    ++joined.Tiles;
    if (remesh)
    {
      vtkNew<vtkImplicitVolumeMosaic> own;
      const double everywhere[6] = { -1e300, 1e300, -1e300, 1e300, -1e300, 1e300 };
      own->AddVolume(fields.back(), everywhere);
      CQuillRemeshing remesher;
      auto remeshed = vtkSmartPointer<vtkPolyData>::New();
      EXPECT_TRUE(
        remesher.RemeshKeepingBoundary(own, GradientDirection::Uphill, raw, remeshed, 0.4, 1.0));
      raw = remeshed;
    }
    pieces.push_back(raw);
  }
  vtkSmartPointer<vtkPolyData> band = ContourSeamBand(plan, nodeFields, 0.0);
  if (remesh && band->GetNumberOfPolys() > 0)
  {
    CQuillRemeshing remesher;
    auto remeshed = vtkSmartPointer<vtkPolyData>::New();
    EXPECT_TRUE(
      remesher.RemeshKeepingBoundary(mosaic, GradientDirection::Uphill, band, remeshed, 0.4, 1.0));
    band = remeshed;
  }
  pieces.push_back(band);
  std::vector<vtkPolyData*> raw;
  for (const auto& piece : pieces)
  {
    raw.push_back(piece);
  }
  joined.Surface = WeldExactly(raw);
  return joined;
}

double LargestDistance(vtkPolyData* surface, const Distance& distance)
{
  double largest = 0.0;
  for (vtkIdType id = 0; id < surface->GetNumberOfPoints(); ++id)
  {
    double p[3];
    surface->GetPoint(id, p);
    largest = std::max(largest, std::abs(distance(p)));
  }
  return largest;
}

Distance Sphere(double cx, double cy, double cz, double radius)
{
  return [=](const double p[3])
  {
    return std::sqrt(
             (p[0] - cx) * (p[0] - cx) + (p[1] - cy) * (p[1] - cy) + (p[2] - cz) * (p[2] - cz)) -
           radius;
  };
}

// A torus around the axis through (cx, cy) parallel to z, in the plane z = cz.
Distance Torus(double cx, double cy, double cz, double major, double minor)
{
  return [=](const double p[3])
  {
    const double ring = std::hypot(p[0] - cx, p[1] - cy) - major;
    return std::hypot(ring, p[2] - cz) - minor;
  };
}

struct SeamCase
{
  std::string Name;
  int Cuts[3];
  Distance Shape;
  int Euler; // 2 for a sphere, 0 for a torus
  // Largest distance of a vertex from the shape, in voxels: linear interpolation on unit voxels
  // of a surface of radius 3 or more plus the tiles' own error stays within a fifth of a voxel;
  // the trilinear field of a tube 1.6 voxels across is a squarer, thinner tube, whose level set
  // the remesher follows up to two thirds of a voxel from the round one.
  double Tolerance = 0.2;
};

// Seams where tiles cut shapes awkwardly: through the middle, at a tangent face (the surface
// touches the cut plane), through a part thinner than two voxels, and at the corner where all
// eight tiles meet lying on the surface itself.
std::vector<SeamCase> SeamCases()
{
  return {
    { "sphere cut through its middle", { 20, 20, 20 }, Sphere(20.0, 20.0, 20.0, 9.3), 2 },
    { "sphere tangent to a face", { 20, 20, 20 }, Sphere(20.3, 20.2, 29.0, 9.0), 2 },
    { "sphere near-tangent to a face", { 20, 20, 20 }, Sphere(20.3, 20.2, 29.001, 9.0), 2 },
    { "corner of eight tiles on the sphere", { 18, 21, 19 }, Sphere(12.0, 21.0, 19.0, 6.0), 2 },
    { "thin torus cut through its tube", { 20, 17, 20 }, Torus(20.0, 20.0, 20.2, 9.0, 0.8), 0,
      0.65 },
    { "torus cut along its plane", { 15, 20, 20 }, Torus(20.5, 20.5, 20.0, 8.0, 3.0), 0 },
  };
}

void ExpectClosedSurface(vtkPolyData* surface, int euler)
{
  ASSERT_GT(surface->GetNumberOfPolys(), 0);
  const EdgeCounts edges = CountEdges(surface);
  EXPECT_EQ(edges.Boundary, 0);
  EXPECT_EQ(edges.NonManifold, 0);
  // V - E + F of a closed triangle surface, every edge shared by two triangles.
  const long long characteristic = surface->GetNumberOfPoints() - edges.Manifold +
                                   static_cast<long long>(surface->GetNumberOfPolys());
  EXPECT_EQ(characteristic, euler);
}
}

TEST(TileSurfaces, SeamsCloseOnAnalyticShapes)
{
  // Each tile's field is off by up to a tenth of a voxel, differently in every tile.
  constexpr double error = 0.01;
  for (const SeamCase& c : SeamCases())
  {
    for (const bool remesh : { false, true })
    {
      SCOPED_TRACE(c.Name + (remesh ? ", remeshed" : ", raw"));
      const TilePlan plan = MakeGridPlan(41, c.Cuts);
      const Joined joined = TileAndStitch(plan, c.Shape, error, remesh);
      ExpectClosedSurface(joined.Surface, c.Euler);
      EXPECT_LT(LargestDistance(joined.Surface, c.Shape), c.Tolerance);
    }
  }
}

TEST(TileSurfaces, BandAndInteriorsPartitionTheCubes)
{
  for (const int cut : { 5, 6, 20 })
  {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const int cuts[3] = { cut, 20, 35 };
    const TilePlan plan = MakeGridPlan(41, cuts);
    std::vector<int> uses(40 * 40 * 40, 0);
    for (int tile = 0; tile < plan.NumberOfTiles(); ++tile)
    {
      std::vector<CubeBox> boxes = BandCubes(plan, tile);
      CubeBox interior;
      if (InteriorCubes(plan, tile, interior))
      {
        boxes.push_back(interior);
      }
      for (const CubeBox& box : boxes)
      {
        for (int k = box[4]; k <= box[5]; ++k)
        {
          for (int j = box[2]; j <= box[3]; ++j)
          {
            for (int i = box[0]; i <= box[1]; ++i)
            {
              ++uses[i + 40 * (j + 40 * k)];
            }
          }
        }
      }
    }
    EXPECT_EQ(std::count(uses.begin(), uses.end(), 1), static_cast<long>(uses.size()));
  }
}

TEST(TileSurfaces, BackgroundTakesTheNearestValue)
{
  // A 6 x 1 x 1 row whose ends are background, and a 3 x 3 x 1 block with one known corner.
  struct Case
  {
    std::string Name;
    int Dimensions[3];
    std::vector<double> Values;
    std::vector<double> Expected;
  };
  const std::vector<Case> cases = {
    { "row", { 6, 1, 1 }, { 0, 0, -2, 3, 0, 0 }, { -2, -2, -2, 3, 3, 3 } },
    { "corner", { 3, 3, 1 }, { 5, 0, 0, 0, 0, 0, 0, 0, 0 }, { 5, 5, 5, 5, 5, 5, 5, 5, 5 } },
    { "nothing known", { 2, 1, 1 }, { 0, 0 }, { 0, 0 } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkNew<vtkImageData> field;
    field->SetDimensions(c.Dimensions[0], c.Dimensions[1], c.Dimensions[2]);
    field->AllocateScalars(VTK_DOUBLE, 1);
    for (std::size_t id = 0; id < c.Values.size(); ++id)
    {
      field->GetPointData()->GetScalars()->SetComponent(id, 0, c.Values[id]);
    }
    FillFieldBackground(field);
    for (std::size_t id = 0; id < c.Expected.size(); ++id)
    {
      EXPECT_EQ(field->GetPointData()->GetScalars()->GetComponent(id, 0), c.Expected[id]);
    }
  }
}

TEST(TileSurfaces, SharedFaceVerticesAreBitIdentical)
{
  // The vertices on the face between a tile's interior and the band, contoured once from the
  // tile's image and once from an image that starts elsewhere, must be the same doubles.
  const int cuts[3] = { 20, 20, 20 };
  const TilePlan plan = MakeGridPlan(41, cuts);
  const Distance sphere = Sphere(20.1, 19.7, 20.3, 9.4);
  int first[3];
  vtkSmartPointer<vtkImageData> field = TileField(plan, 0, sphere, 0.0, first);
  vtkSmartPointer<vtkImageData> nodes = NodeIndexView(field, first);
  CubeBox interior;
  ASSERT_TRUE(InteriorCubes(plan, 0, interior));
  // The cubes just above the interior along x, from a copy of the nodes that starts there.
  CubeBox next = interior;
  next[0] = next[1] + 1;
  next[1] = next[0];
  auto copy = vtkSmartPointer<vtkImageData>::New();
  copy->SetOrigin(0.0, 0.0, 0.0);
  copy->SetSpacing(1.0, 1.0, 1.0);
  copy->SetExtent(next[0], next[1] + 1, next[2], next[3] + 1, next[4], next[5] + 1);
  copy->AllocateScalars(VTK_DOUBLE, 1);
  vtkIdType id = 0;
  for (int k = next[4]; k <= next[5] + 1; ++k)
  {
    for (int j = next[2]; j <= next[3] + 1; ++j)
    {
      for (int i = next[0]; i <= next[1] + 1; ++i, ++id)
      {
        const double p[3] = { double(i), double(j), double(k) };
        copy->GetPointData()->GetScalars()->SetComponent(id, 0, sphere(p));
      }
    }
  }
  vtkSmartPointer<vtkPolyData> inside = ContourCubes(nodes, interior, plan, 0.0);
  vtkSmartPointer<vtkPolyData> outside = ContourCubes(copy, next, plan, 0.0);
  const double face = interior[1] + 1;
  std::vector<std::array<double, 3>> a;
  std::vector<std::array<double, 3>> b;
  for (auto [surface, list] :
    { std::make_pair(inside.GetPointer(), &a), std::make_pair(outside.GetPointer(), &b) })
  {
    for (vtkIdType p = 0; p < surface->GetNumberOfPoints(); ++p)
    {
      std::array<double, 3> x;
      surface->GetPoint(p, x.data());
      if (x[0] == face)
      {
        list->push_back(x);
      }
    }
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  ASSERT_GT(a.size(), 10u);
  EXPECT_EQ(a, b);
}

}
