#include "vtkExtensionLib/CImplicitPolygoniser.h"

#include "support/ExtractionSupport.h"

#include <gtest/gtest.h>

#include <vtkNew.h>
#include <vtkObjectFactory.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace tessela
{

namespace
{
using TestSupport::SphereDistanceFunction;

// Ten bisection halvings of a lattice edge of length s leave the vertex within s/2048 of the
// crossing along the edge; the promised bound is s/1024.
double VertexTolerance(double cellSize)
{
  return cellSize / 1024.0;
}

double Distance(const CImplicitPolygoniser::Vertex& v, const double centre[3], double radius)
{
  return std::abs(
    std::sqrt((v[0] - centre[0]) * (v[0] - centre[0]) + (v[1] - centre[1]) * (v[1] - centre[1]) +
              (v[2] - centre[2]) * (v[2] - centre[2])) -
    radius);
}

TestSupport::TriangleList AsList(const std::vector<CImplicitPolygoniser::Triangle>& triangles)
{
  TestSupport::TriangleList list;
  for (const auto& t : triangles)
  {
    list.push_back({ t[0], t[1], t[2] });
  }
  return list;
}

// Negative everywhere: no start point can be found.
class NegativeFunction : public vtkImplicitFunction
{
public:
  static NegativeFunction* New();
  vtkTypeMacro(NegativeFunction, vtkImplicitFunction);
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double*) override { return -1.0; }
  void EvaluateGradient(double*, double g[3]) override { g[0] = g[1] = g[2] = 0.0; }
};
vtkStandardNewMacro(NegativeFunction);

// 1 within DataRadius of the origin, a huge negative value (or NaN) beyond.
class OutsideDataFunction : public vtkImplicitFunction
{
public:
  static OutsideDataFunction* New();
  vtkTypeMacro(OutsideDataFunction, vtkImplicitFunction);
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override
  {
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    if (r <= DataRadius)
    {
      return 1.0;
    }
    return x[0] > 0 ? -1e300 : std::nan("");
  }
  void EvaluateGradient(double*, double g[3]) override { g[0] = g[1] = g[2] = 0.0; }
  double DataRadius = 0.3;
};
vtkStandardNewMacro(OutsideDataFunction);

// Positive above z = Level, exactly zero in the slab |z| <= Level and negative below it: the
// only crossing from non-positive to positive is the plane z = Level, and many lattice corners
// carry the value zero.
class ZeroSlabFunction : public vtkImplicitFunction
{
public:
  static ZeroSlabFunction* New();
  vtkTypeMacro(ZeroSlabFunction, vtkImplicitFunction);
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override
  {
    return x[2] > Level ? x[2] - Level : (x[2] < -Level ? x[2] + Level : 0.0);
  }
  void EvaluateGradient(double*, double g[3]) override
  {
    g[0] = g[1] = 0.0;
    g[2] = 1.0;
  }
  double Level = 0.25;
};
vtkStandardNewMacro(ZeroSlabFunction);

// The unit sphere (positive inside) where x <= Cut, and a huge value beyond it, as a sampled
// volume reports outside itself.
class TruncatedSphereFunction : public vtkImplicitFunction
{
public:
  static TruncatedSphereFunction* New();
  vtkTypeMacro(TruncatedSphereFunction, vtkImplicitFunction);
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override
  {
    if (x[0] > Cut)
    {
      return 1e7;
    }
    return 1.0 - std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  }
  void EvaluateGradient(double*, double g[3]) override { g[0] = g[1] = g[2] = 0.0; }
  double Cut = 0.5;
};
vtkStandardNewMacro(TruncatedSphereFunction);

struct Mesh
{
  std::vector<CImplicitPolygoniser::Vertex> Vertices;
  std::vector<CImplicitPolygoniser::Triangle> Triangles;
  std::string Reason;
  bool Ok = false;
};

Mesh Polygonise(vtkImplicitFunction* function,
  double cellSize,
  int cubeLimit,
  const CImplicitPolygoniser::Box* box,
  const double start[3])
{
  Mesh mesh;
  CImplicitPolygoniser polygoniser;
  mesh.Ok = polygoniser.Run(
    function, cellSize, cubeLimit, box, start, mesh.Vertices, mesh.Triangles, mesh.Reason);
  return mesh;
}

CImplicitPolygoniser::Box CubeBox(double half)
{
  CImplicitPolygoniser::Box box;
  box.XMin = box.YMin = box.ZMin = -half;
  box.XMax = box.YMax = box.ZMax = half;
  return box;
}
}

TEST(CImplicitPolygoniser, SphereGivesClosedOrientedMeshOnTheSurface)
{
  struct Case
  {
    double Radius;
    double Centre[3];
    double CellSize;
  };
  // An off-lattice centre and a coarse cell vary the sign patterns the cubes meet.
  const Case cases[] = { { 1.0, { 0.0, 0.0, 0.0 }, 0.1 }, { 2.5, { 0.3, -1.2, 4.0 }, 0.37 },
    { 0.5, { -0.05, 0.02, 0.01 }, 0.045 } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "radius " << c.Radius << " cell " << c.CellSize);
    vtkNew<SphereDistanceFunction> sphere;
    sphere->Radius = c.Radius;
    std::copy(c.Centre, c.Centre + 3, sphere->Center);
    CImplicitPolygoniser::Box box;
    box.XMin = c.Centre[0] - 1.5 * c.Radius;
    box.XMax = c.Centre[0] + 1.5 * c.Radius;
    box.YMin = c.Centre[1] - 1.5 * c.Radius;
    box.YMax = c.Centre[1] + 1.5 * c.Radius;
    box.ZMin = c.Centre[2] - 1.5 * c.Radius;
    box.ZMax = c.Centre[2] + 1.5 * c.Radius;
    const int limit = static_cast<int>(std::ceil(4.0 * c.Radius / c.CellSize));
    const Mesh mesh = Polygonise(sphere, c.CellSize, limit, &box, c.Centre);
    ASSERT_TRUE(mesh.Ok) << mesh.Reason;
    ASSERT_FALSE(mesh.Triangles.empty());

    const auto triangles = AsList(mesh.Triangles);
    EXPECT_TRUE(TestSupport::IsClosedAndConsistentlyOriented(triangles));
    // A sphere: V - E + F = 2.
    EXPECT_EQ(TestSupport::EulerCharacteristic(triangles), 2);
    for (const auto& t : mesh.Triangles)
    {
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
    }
    double worst = 0.0;
    for (const auto& v : mesh.Vertices)
    {
      worst = std::max(worst, Distance(v, c.Centre, c.Radius));
    }
    EXPECT_LE(worst, VertexTolerance(c.CellSize));
    // Every vertex is used: vertices are made only for the triangles of visited cubes.
    std::set<vtkIdType> used;
    for (const auto& t : mesh.Triangles)
    {
      used.insert(t.begin(), t.end());
    }
    EXPECT_EQ(used.size(), mesh.Vertices.size());
  }
}

TEST(CImplicitPolygoniser, RunsAreRepeatable)
{
  vtkNew<SphereDistanceFunction> sphere;
  const double start[3] = { 0.0, 0.0, 0.0 };
  const CImplicitPolygoniser::Box box = CubeBox(1.5);
  const Mesh first = Polygonise(sphere, 0.13, 40, &box, start);
  // Disturb the C library's generator: each run must seed it itself.
  for (int i = 0; i < 17; ++i)
  {
    std::rand();
  }
  const Mesh second = Polygonise(sphere, 0.13, 40, &box, start);
  ASSERT_TRUE(first.Ok && second.Ok);
  EXPECT_EQ(first.Vertices, second.Vertices);
  EXPECT_EQ(first.Triangles, second.Triangles);
}

TEST(CImplicitPolygoniser, NoSignChangeFailsWithReasonAndEmptyOutput)
{
  vtkNew<NegativeFunction> negative;
  const double start[3] = { 0.0, 0.0, 0.0 };
  CImplicitPolygoniser polygoniser;
  std::vector<CImplicitPolygoniser::Vertex> vertices(3, { 1.0, 2.0, 3.0 });
  std::vector<CImplicitPolygoniser::Triangle> triangles(2, { 0, 1, 2 });
  std::string reason;
  EXPECT_FALSE(polygoniser.Run(negative, 0.1, 10, nullptr, start, vertices, triangles, reason));
  EXPECT_EQ(reason, "can't find starting point");
  EXPECT_TRUE(vertices.empty());
  EXPECT_TRUE(triangles.empty());
}

TEST(CImplicitPolygoniser, ProbesOutsideTheDataDoNotCountAsStart)
{
  // Positive inside a ball of radius 3 cells, a huge negative value beyond it (as a sampled
  // volume reports outside its data): no zero level exists within the data, so no start point.
  vtkNew<OutsideDataFunction> function;
  const double start[3] = { 0.0, 0.0, 0.0 };
  const Mesh mesh = Polygonise(function, 0.1, 100, nullptr, start);
  EXPECT_FALSE(mesh.Ok);
  EXPECT_EQ(mesh.Reason, "can't find starting point");
  EXPECT_TRUE(mesh.Vertices.empty() && mesh.Triangles.empty());
}

TEST(CImplicitPolygoniser, ImpossibleParametersFailWithoutRunning)
{
  vtkNew<SphereDistanceFunction> sphere;
  const double start[3] = { 0.0, 0.0, 0.0 };
  const double nanStart[3] = { std::nan(""), 0.0, 0.0 };
  struct Case
  {
    vtkImplicitFunction* Function;
    double CellSize;
    int Limit;
    const double* Start;
  };
  const Case cases[] = { { nullptr, 0.1, 10, start }, { sphere, 0.0, 10, start },
    { sphere, -0.1, 10, start }, { sphere, std::nan(""), 10, start },
    { sphere, HUGE_VAL, 10, start }, { sphere, 0.1, -1, start }, { sphere, 0.1, 10, nanStart } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "cell " << c.CellSize << " limit " << c.Limit);
    const Mesh mesh = Polygonise(c.Function, c.CellSize, c.Limit, nullptr, c.Start);
    EXPECT_FALSE(mesh.Ok);
    EXPECT_FALSE(mesh.Reason.empty());
    EXPECT_TRUE(mesh.Vertices.empty() && mesh.Triangles.empty());
  }
}

TEST(CImplicitPolygoniser, SurfaceLeavingTheBoxIsCutOpenAlongIt)
{
  // The unit sphere with the box top at z = 0.5: the cap above is cut off.
  vtkNew<SphereDistanceFunction> sphere;
  const double start[3] = { 0.0, 0.0, 0.0 };
  const double cell = 0.1;
  CImplicitPolygoniser::Box box = CubeBox(1.5);
  box.ZMax = 0.5;
  const Mesh mesh = Polygonise(sphere, cell, 100, &box, start);
  ASSERT_TRUE(mesh.Ok) << mesh.Reason;
  const auto triangles = AsList(mesh.Triangles);
  EXPECT_GT(TestSupport::CountBoundaryEdges(triangles), 0);
  EXPECT_EQ(TestSupport::CountNonManifoldEdges(triangles), 0);
  EXPECT_TRUE(TestSupport::IsConsistentlyOriented(triangles));
  // The only openings are along the cut: every boundary vertex lies in the last layer of
  // cubes below the box top (a cube entered through a face inside the box reaches one cell
  // beyond it, and a boundary face may be one further cell down).
  for (long long id : TestSupport::BoundaryVertices(triangles))
  {
    EXPECT_GE(mesh.Vertices[id][2], box.ZMax - 2.0 * cell);
  }
  double top = -HUGE_VAL;
  for (const auto& v : mesh.Vertices)
  {
    EXPECT_LE(Distance(v, start, 1.0), VertexTolerance(cell));
    top = std::max(top, v[2]);
  }
  // A cube is entered only through a face inside the box, so its far corners reach at most one
  // cell beyond it; the cut runs within one cell below the box top.
  EXPECT_LE(top, box.ZMax + cell);
  EXPECT_GE(top, box.ZMax - cell);
}

TEST(CImplicitPolygoniser, SurfaceWiderThanTheCubeLimitIsCutOpen)
{
  vtkNew<SphereDistanceFunction> sphere;
  const double start[3] = { 0.0, 0.0, 0.0 };
  const double cell = 0.1;
  const int limit = 4;
  const Mesh mesh = Polygonise(sphere, cell, limit, nullptr, start);
  ASSERT_TRUE(mesh.Ok) << mesh.Reason;
  const auto triangles = AsList(mesh.Triangles);
  EXPECT_GT(TestSupport::CountBoundaryEdges(triangles), 0);
  EXPECT_EQ(TestSupport::CountNonManifoldEdges(triangles), 0);
  // Cubes -limit..limit along each axis span (2·limit + 1) cells.
  for (int axis = 0; axis < 3; ++axis)
  {
    double low = HUGE_VAL;
    double high = -HUGE_VAL;
    for (const auto& v : mesh.Vertices)
    {
      low = std::min(low, v[axis]);
      high = std::max(high, v[axis]);
    }
    EXPECT_LE(high - low, (2 * limit + 1) * cell);
  }
  for (const auto& v : mesh.Vertices)
  {
    EXPECT_LE(Distance(v, start, 1.0), VertexTolerance(cell));
  }
}

TEST(CImplicitPolygoniser, HugeValuesStopTheContinuation)
{
  // Beyond x = 0.5 the function jumps to 1e7: outside the sphere that jump is a sign change, and
  // without the value limit the continuation would spread a false wall over the whole plane.
  vtkNew<TruncatedSphereFunction> function;
  const double start[3] = { 0.0, 0.0, 0.0 };
  const double cell = 0.1;
  const CImplicitPolygoniser::Box box = CubeBox(1.5);
  const Mesh mesh = Polygonise(function, cell, 100, &box, start);
  ASSERT_TRUE(mesh.Ok) << mesh.Reason;
  ASSERT_FALSE(mesh.Vertices.empty());
  for (const auto& v : mesh.Vertices)
  {
    // Only a cube entered through an in-range face can see the jump, and all of it lies within
    // a cube diagonal of the sphere crossing on that face.
    EXPECT_LE(Distance(v, start, 1.0), std::sqrt(3.0) * cell + VertexTolerance(cell));
    EXPECT_LE(v[0], function->Cut + cell);
  }
}

TEST(CImplicitPolygoniser, ZeroCornerValuesCountAsNegative)
{
  // Lattice corners inside the slab have the value 0; vertices on edges from such a corner to a
  // positive one must still land on the crossing z = Level, not at the far corner.
  vtkNew<ZeroSlabFunction> slab;
  const double start[3] = { 0.0, 0.0, 0.0 };
  const double cell = 0.1;
  const CImplicitPolygoniser::Box box = CubeBox(0.6);
  const Mesh mesh = Polygonise(slab, cell, 100, &box, start);
  ASSERT_TRUE(mesh.Ok) << mesh.Reason;
  ASSERT_FALSE(mesh.Vertices.empty());
  for (const auto& v : mesh.Vertices)
  {
    EXPECT_NEAR(v[2], slab->Level, VertexTolerance(cell));
  }
  EXPECT_EQ(TestSupport::CountNonManifoldEdges(AsList(mesh.Triangles)), 0);
}

TEST(CImplicitPolygoniser, CubeTablePolygonsUseEachCrossedEdgeOnce)
{
  // Corners of the twelve edges, in the fixed edge order LB LT LN LF RB RT RN RF BN BF TN TF.
  const int edgeCorners[12][2] = { { 0, 1 }, { 2, 3 }, { 0, 2 }, { 1, 3 }, { 4, 5 }, { 6, 7 },
    { 4, 6 }, { 5, 7 }, { 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 } };
  const auto& table = CImplicitPolygoniser::CubeTable();
  ASSERT_EQ(table.size(), 256u);
  EXPECT_TRUE(table[0].empty());
  EXPECT_TRUE(table[255].empty());
  for (int pattern = 0; pattern < 256; ++pattern)
  {
    SCOPED_TRACE(pattern);
    std::multiset<int> used;
    for (const auto& polygon : table[pattern])
    {
      EXPECT_GE(polygon.size(), 3u);
      used.insert(polygon.begin(), polygon.end());
    }
    for (int e = 0; e < 12; ++e)
    {
      const bool crossed =
        ((pattern >> edgeCorners[e][0]) & 1) != ((pattern >> edgeCorners[e][1]) & 1);
      EXPECT_EQ(used.count(e), crossed ? 1u : 0u) << "edge " << e;
    }
  }
  // One positive corner cuts off one triangle; two opposite corners share no face, so each is
  // cut off by its own triangle.
  ASSERT_EQ(table[1].size(), 1u);
  EXPECT_EQ(table[1][0].size(), 3u);
  ASSERT_EQ(table[(1 << 0) | (1 << 7)].size(), 2u);
  EXPECT_EQ(table[(1 << 0) | (1 << 7)][0].size(), 3u);
  EXPECT_EQ(table[(1 << 0) | (1 << 7)][1].size(), 3u);
}

}
