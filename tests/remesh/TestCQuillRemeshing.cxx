#include "remesh/CQuillRemeshing.h"

#include "common/CMultiTimer.h"
#include "common/ParallelFor.h"
#include "remesh/Manifold.h"
#include "remesh/MeshOptimisation.h"
#include "support/ExtractionSupport.h"
#include "support/RemeshSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkImplicitBoolean.h>
#include <vtkImplicitFunction.h>
#include <vtkImplicitSum.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPlane.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphere.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tessela
{

using HMesh::HalfEdgeID;
using HMesh::Manifold;
using HMesh::Vec3d;
using HMesh::VertexID;

namespace
{
// The distance |z| to the plane z = 0: an unsigned field, as the unsigned-distance runs give.
class UnsignedPlaneDistance : public vtkImplicitFunction
{
public:
  static UnsignedPlaneDistance* New();
  vtkTypeMacro(UnsignedPlaneDistance, vtkImplicitFunction);
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override { return std::abs(x[2]); }
  void EvaluateGradient(double x[3], double g[3]) override
  {
    g[0] = 0.0;
    g[1] = 0.0;
    g[2] = x[2] > 0.0 ? 1.0 : (x[2] < 0.0 ? -1.0 : 0.0);
  }

protected:
  UnsignedPlaneDistance() = default;
  ~UnsignedPlaneDistance() override = default;
};
vtkStandardNewMacro(UnsignedPlaneDistance);

vtkSmartPointer<vtkSphere> UnitSphere()
{
  vtkSmartPointer<vtkSphere> sphere = vtkSmartPointer<vtkSphere>::New();
  sphere->SetRadius(1.0);
  sphere->SetCenter(0.0, 0.0, 0.0);
  return sphere;
}

vtkSmartPointer<vtkPlane> GroundPlane()
{
  vtkSmartPointer<vtkPlane> plane = vtkSmartPointer<vtkPlane>::New();
  plane->SetOrigin(0.0, 0.0, 0.0);
  plane->SetNormal(0.0, 0.0, 1.0);
  return plane;
}

double Radius(const double p[3])
{
  return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

int CountBoundaryHalfedges(const Manifold& mesh)
{
  int count = 0;
  for (HalfEdgeID h : mesh.halfedges())
  {
    if (!mesh.face(h).is_valid())
    {
      ++count;
    }
  }
  return count;
}

// The live vertex at (exactly) the given position, or the invalid id.
VertexID VertexAt(const Manifold& mesh, const Vec3d& p)
{
  for (VertexID v : mesh.vertices())
  {
    if (mesh.pos(v) == p)
    {
      return v;
    }
  }
  return VertexID();
}

// Runs body with standard output and standard error captured.
template <typename Body>
std::pair<std::string, std::string> Captured(Body&& body)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  body();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return std::make_pair(out, err);
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
  {
    lines.push_back(line);
  }
  return lines;
}

// A closed, valid, fold-free triangle surface: checked by converting it back into the kernel.
void ExpectClosedValidSurface(vtkPolyData* surface)
{
  CQuillRemeshing remesher;
  Manifold mesh;
  bool converted = false;
  Captured([&] { converted = remesher.VTK2QuillFaceByFace(surface, mesh); });
  ASSERT_TRUE(converted);
  EXPECT_EQ(CountBoundaryHalfedges(mesh), 0);
  EXPECT_EQ(static_cast<vtkIdType>(mesh.no_vertices()), surface->GetNumberOfPoints())
    << "every output point is a vertex of the surface and no two coincide";
  bool valid = false;
  Captured([&] { valid = mesh.is_valid(); });
  EXPECT_TRUE(valid);
  EXPECT_EQ(CQuillRemeshing::VisualiseBadFaceNormals(mesh), 0);
  // Euler characteristic of a sphere.
  const long long euler = static_cast<long long>(mesh.no_vertices()) -
                          static_cast<long long>(mesh.no_halfedges() / 2) +
                          static_cast<long long>(mesh.no_faces());
  EXPECT_EQ(euler, 2);
}

double MaximumSphereDistance(vtkPolyData* surface)
{
  double worst = 0.0;
  for (vtkIdType id = 0; id < surface->GetNumberOfPoints(); ++id)
  {
    double p[3];
    surface->GetPoint(id, p);
    worst = std::max(worst, TestSupport::DistanceToSphere(p, 1.0));
  }
  return worst;
}

// A thin closed tetrahedron: base triangle in z = 0 (normal -z) and apex just above it, so each
// base edge separates faces whose normals point almost opposite ways.
vtkSmartPointer<vtkPolyData> MakeFlatTetrahedron(double apexHeight)
{
  const double a[3] = { 0.0, 0.0, 0.0 };
  const double b[3] = { 1.0, 0.0, 0.0 };
  const double c[3] = { 0.0, 1.0, 0.0 };
  const double d[3] = { 0.3, 0.3, apexHeight };
  auto face = [](const double* p, const double* q, const double* r) {
    return std::vector<double>{ p[0], p[1], p[2], q[0], q[1], q[2], r[0], r[1], r[2] };
  };
  return TestSupport::MakeLoosePolygons(
    { face(a, c, b), face(a, b, d), face(b, c, d), face(c, a, d) });
}

vtkSmartPointer<vtkPolyData> MakeRegularTetrahedron()
{
  const double a[3] = { 1.0, 1.0, 1.0 };
  const double b[3] = { 1.0, -1.0, -1.0 };
  const double c[3] = { -1.0, 1.0, -1.0 };
  const double d[3] = { -1.0, -1.0, 1.0 };
  auto face = [](const double* p, const double* q, const double* r) {
    return std::vector<double>{ p[0], p[1], p[2], q[0], q[1], q[2], r[0], r[1], r[2] };
  };
  return TestSupport::MakeLoosePolygons(
    { face(a, b, c), face(a, c, d), face(a, d, b), face(b, d, c) });
}

Manifold Convert(vtkPolyData* data)
{
  CQuillRemeshing remesher;
  Manifold mesh;
  bool converted = false;
  Captured([&] { converted = remesher.VTK2QuillFaceByFace(data, mesh); });
  EXPECT_TRUE(converted);
  return mesh;
}
}

//------------------------------------------------------------------------------------------------
// Conversions

TEST(QuillConversion, TwoTrianglesGivenAsSixPointsStitchIntoOneEdge)
{
  vtkSmartPointer<vtkPolyData> data = TestSupport::MakeLoosePolygons(
    { { 0, 0, 0, 1, 0, 0, 0, 1, 0 }, { 1, 0, 0, 1, 1, 0, 0, 1, 0 } });
  CQuillRemeshing remesher;
  Manifold mesh;
  bool converted = false;
  const auto printed = Captured([&] { converted = remesher.VTK2QuillFaceByFace(data, mesh); });
  ASSERT_TRUE(converted);
  EXPECT_EQ(printed.first,
    "Added 2 faces\nConstructed Quill mesh with 4 edges that could not be stitched\n");
  EXPECT_EQ(mesh.no_vertices(), 4u);
  EXPECT_EQ(mesh.no_halfedges(), 10u); // five edges
  EXPECT_EQ(mesh.no_faces(), 2u);
  EXPECT_EQ(CountBoundaryHalfedges(mesh), 4);
  bool valid = false;
  Captured([&] { valid = mesh.is_valid(); });
  EXPECT_TRUE(valid);
}

TEST(QuillConversion, PointsMergeOnlyCloserThanTheStitchTolerance)
{
  struct Case
  {
    double Offset;
    std::uint64_t Vertices;
    int Boundary;
  };
  // 1e-9 is below the 1e-8 stitch tolerance, 1e-7 above it.
  const Case cases[] = { { 1e-9, 4, 4 }, { 1e-7, 6, 6 } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Offset);
    const double e = c.Offset;
    vtkSmartPointer<vtkPolyData> data = TestSupport::MakeLoosePolygons(
      { { 0, 0, 0, 1, 0, 0, 0, 1, 0 }, { 1 + e, 0, 0, 1, 1, 0, 0, 1 + e, 0 } });
    Manifold mesh = Convert(data);
    EXPECT_EQ(mesh.no_vertices(), c.Vertices);
    EXPECT_EQ(CountBoundaryHalfedges(mesh), c.Boundary);
  }
}

TEST(QuillConversion, BadInputFailsWithOneMessageAndLeavesTheMeshAlone)
{
  vtkNew<vtkPolyData> empty;

  vtkSmartPointer<vtkPolyData> withNaN =
    TestSupport::MakeLoosePolygons({ { 0, 0, 0, 1, 0, 0, 0, 1, 0 } });
  withNaN->GetPoints()->SetPoint(1, std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);

  // Points and a line but no polygon, and a polygon that repeats a corner.
  vtkNew<vtkPolyData> noPolygons;
  {
    vtkNew<vtkPoints> points;
    points->InsertNextPoint(0, 0, 0);
    points->InsertNextPoint(1, 0, 0);
    points->InsertNextPoint(0, 1, 0);
    vtkNew<vtkCellArray> lines;
    const vtkIdType line[2] = { 0, 1 };
    lines->InsertNextCell(2, line);
    vtkNew<vtkCellArray> polygons;
    const vtkIdType repeated[3] = { 0, 1, 1 };
    polygons->InsertNextCell(3, repeated);
    noPolygons->SetPoints(points);
    noPolygons->SetLines(lines);
    noPolygons->SetPolys(polygons);
  }

  struct Case
  {
    const char* Name;
    vtkPolyData* Input;
    const char* Message;
  };
  const Case cases[] = {
    { "null", nullptr, "VTK2QuillFaceByFace:  no points in VTK data\n" },
    { "empty", empty, "VTK2QuillFaceByFace:  no points in VTK data\n" },
    { "NaN", withNaN, "VTK2QuillFaceByFace:  point 1 has a non-finite coordinate\n" },
    { "no polygons", noPolygons,
      "VTK2QuillFaceByFace:  no polygons with three or more corners in VTK data\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    CQuillRemeshing remesher;
    Manifold mesh = Convert(TestSupport::MakeLoosePolygons({ { 0, 0, 0, 1, 0, 0, 0, 1, 0 } }));
    bool converted = true;
    const auto printed = Captured([&] { converted = remesher.VTK2QuillFaceByFace(c.Input, mesh); });
    EXPECT_FALSE(converted);
    EXPECT_EQ(printed.second, c.Message);
    EXPECT_EQ(mesh.no_faces(), 1u) << "the mesh given keeps its old content";
  }
}

TEST(QuillConversion, SurfacesTooLargeForTheKernelIdsAreRefused)
{
  // Two halfedges per corner, with room for an eightfold growth, within 32-bit ids.
  const std::uint64_t largest = (std::uint64_t(1) << 32) - 1;
  EXPECT_TRUE(CQuillRemeshing::FitsMeshKernel(0));
  EXPECT_TRUE(CQuillRemeshing::FitsMeshKernel(150000000)); // 50 million triangles
  EXPECT_TRUE(CQuillRemeshing::FitsMeshKernel(largest / 16));
  EXPECT_FALSE(CQuillRemeshing::FitsMeshKernel(largest / 16 + 1));
  EXPECT_FALSE(CQuillRemeshing::FitsMeshKernel(largest));
}

TEST(QuillConversion, Quill2VTKWritesOnlyTriangles)
{
  vtkSmartPointer<vtkPolyData> data = TestSupport::MakeLoosePolygons(
    { { 0, 0, 0, 1, 0, 0, 0, 1, 0 }, { 1, 0, 0, 1, 1, 0, 0, 1, 0 } });
  Manifold mesh = Convert(data);
  CQuillRemeshing remesher;

  // Find the shared edge (both sides have a face) and split it: both faces become quads.
  HalfEdgeID shared;
  for (HalfEdgeID h : mesh.halfedges())
  {
    if (!mesh.is_boundary_edge(h))
    {
      shared = h;
      break;
    }
  }
  ASSERT_TRUE(shared.is_valid());
  const VertexID middle = mesh.split_edge_at_midpoint(shared);
  vtkNew<vtkPolyData> quads;
  remesher.Quill2VTK(mesh, quads);
  EXPECT_EQ(quads->GetNumberOfPoints(), 5);
  EXPECT_EQ(quads->GetNumberOfPolys(), 0);

  // Cut both quads at their centroids: all triangles again.
  mesh.split_face_at_centroid(mesh.face(mesh.opp(mesh.out(middle))));
  mesh.split_face_at_centroid(mesh.face(mesh.prev(mesh.out(middle))));
  vtkNew<vtkPolyData> triangles;
  remesher.Quill2VTK(mesh, triangles);
  EXPECT_EQ(triangles->GetNumberOfPoints(), 7);
  EXPECT_EQ(triangles->GetNumberOfPolys(), 8);
  double area = 0.0;
  vtkNew<vtkIdList> ids;
  for (triangles->GetPolys()->InitTraversal(); triangles->GetPolys()->GetNextCell(ids);)
  {
    double p[3][3];
    for (int k = 0; k < 3; ++k)
    {
      triangles->GetPoint(ids->GetId(k), p[k]);
    }
    // Signed area in the xy plane: every triangle keeps the +z orientation.
    const double signedArea =
      0.5 * ((p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]));
    EXPECT_GT(signedArea, 0.0);
    area += signedArea;
  }
  EXPECT_NEAR(area, 1.0, 1e-12); // the unit square, up to rounding
}

TEST(QuillConversion, MarchingCubesSphereRoundTripsUnchanged)
{
  vtkSmartPointer<vtkPolyData> sphere = TestSupport::MakeMarchingCubesSphere(24, 1.0);
  Manifold mesh = Convert(sphere);
  EXPECT_EQ(static_cast<vtkIdType>(mesh.no_vertices()), sphere->GetNumberOfPoints());
  EXPECT_EQ(static_cast<vtkIdType>(mesh.no_faces()), sphere->GetNumberOfPolys());
  EXPECT_EQ(CountBoundaryHalfedges(mesh), 0);

  vtkNew<vtkPolyData> back;
  CQuillRemeshing remesher;
  remesher.Quill2VTK(mesh, back);
  ASSERT_EQ(back->GetNumberOfPoints(), sphere->GetNumberOfPoints());
  ASSERT_EQ(back->GetNumberOfPolys(), sphere->GetNumberOfPolys());
  // Same set of corner triples, point coordinates compared through their positions.
  auto triangleSet = [](vtkPolyData* data)
  {
    std::multiset<std::vector<double>> result;
    vtkNew<vtkIdList> ids;
    for (data->GetPolys()->InitTraversal(); data->GetPolys()->GetNextCell(ids);)
    {
      std::vector<std::vector<double>> corners;
      for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
      {
        double p[3];
        data->GetPoint(ids->GetId(k), p);
        corners.push_back({ p[0], p[1], p[2] });
      }
      // Rotate so that the smallest corner comes first; orientation is kept.
      std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
      std::vector<double> key;
      for (const auto& c : corners)
      {
        key.insert(key.end(), c.begin(), c.end());
      }
      result.insert(key);
    }
    return result;
  };
  EXPECT_TRUE(triangleSet(sphere) == triangleSet(back));
}

//------------------------------------------------------------------------------------------------
// Supporting operations

TEST(QuillFeatures, FeatureVerticesAreBoundariesAndCreases)
{
  // Flat patch: its 24 boundary vertices are features, the 25 interior ones are not.
  {
    Manifold mesh = Convert(TestSupport::MakeSquarePatch(6, 3.0));
    int features = 0;
    for (VertexID v : mesh.vertices())
    {
      const Vec3d& p = mesh.pos(v);
      const bool onBoundary = std::max(std::abs(p.x), std::abs(p.y)) == 3.0;
      EXPECT_EQ(CQuillRemeshing::IsFeatureVertex(mesh, v), onBoundary);
      features += CQuillRemeshing::IsFeatureVertex(mesh, v) ? 1 : 0;
    }
    EXPECT_EQ(features, 24);
  }
  // Closed shapes: the base corners of the flat tetrahedron lie on creases (base and side
  // normals nearly opposite) while its apex sees only side faces; the regular tetrahedron's
  // face normals meet at dot -1/3 and the sphere is smooth.
  struct Case
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Data;
    int Features;
  };
  const Case cases[] = { { "flat tetrahedron", MakeFlatTetrahedron(0.01), 3 },
    { "regular tetrahedron", MakeRegularTetrahedron(), 0 },
    { "sphere", TestSupport::MakeMarchingCubesSphere(16, 1.0), 0 } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    Manifold mesh = Convert(c.Data);
    EXPECT_EQ(CountBoundaryHalfedges(mesh), 0);
    int features = 0;
    for (VertexID v : mesh.vertices())
    {
      const bool feature = CQuillRemeshing::IsFeatureVertex(mesh, v);
      features += feature ? 1 : 0;
      if (c.Features == 3)
      {
        EXPECT_EQ(feature, mesh.pos(v).z == 0.0);
      }
    }
    EXPECT_EQ(features, c.Features);
  }
}

TEST(QuillFeatures, BadFaceNormalsCountFoldedEdgesTwice)
{
  // The flat tetrahedron's three base edges are folded (base and side normals nearly
  // opposite); its side faces meet at dot close to 1.
  EXPECT_EQ(CQuillRemeshing::VisualiseBadFaceNormals(Convert(MakeFlatTetrahedron(0.01))), 6);
  // Regular tetrahedron: dot -1/3, above the -0.5 fold limit.
  EXPECT_EQ(CQuillRemeshing::VisualiseBadFaceNormals(Convert(MakeRegularTetrahedron())), 0);
}

TEST(QuillFeatures, PlaneDeviationSumsSquaredPlaneDistances)
{
  Manifold mesh = Convert(TestSupport::MakeSquarePatch(6, 3.0));
  const VertexID centre = VertexAt(mesh, Vec3d(0, 0, 0));
  const VertexID corner = VertexAt(mesh, Vec3d(-3, -3, 0));
  ASSERT_TRUE(centre.is_valid());
  ASSERT_TRUE(corner.is_valid());
  struct Case
  {
    VertexID Vertex;
    Vec3d Offset;
  };
  const Case cases[] = { { centre, Vec3d(0.1, 0.2, 0.3) }, { centre, Vec3d(5, -1, 0) },
    { corner, Vec3d(0.0, 0.0, -2.0) } };
  for (const Case& c : cases)
  {
    int faces = 0;
    mesh.circulate_vertex(c.Vertex,
      [&](HMesh::Walker w)
      {
        if (w.face().is_valid())
        {
          ++faces;
        }
      });
    // All faces are flat in z = 0: each contributes the squared height of the offset.
    const double expected = static_cast<float>(faces * c.Offset.z * c.Offset.z);
    EXPECT_EQ(
      CQuillRemeshing::PlaneDeviation(mesh, c.Vertex, mesh.pos(c.Vertex) + c.Offset), expected);
  }
}

namespace
{
// A starting point for a projection onto the zero level of an analytic function (whose gradient
// points uphill).
struct ProjectionCase
{
  const char* Name;
  vtkSmartPointer<vtkImplicitFunction> Function;
  double Point[3];
};

// Points on both sides of the unit sphere and of the ground plane.
std::vector<ProjectionCase> SignedProjectionCases()
{
  const vtkSmartPointer<vtkImplicitFunction> sphere = UnitSphere();
  const vtkSmartPointer<vtkImplicitFunction> plane = GroundPlane();
  return { { "outside sphere", sphere, { 0.9, 0.6, 0.3 } },
    { "inside sphere", sphere, { -0.3, 0.2, 0.5 } }, { "above plane", plane, { 0.3, -0.2, 0.8 } },
    { "below plane", plane, { 2.0, 1.0, -0.4 } } };
}
}

TEST(QuillProjection, ZeroLevelStepsReachTheSurfaceFromBothSides)
{
  const double tolerance = 1e-4; // function units
  for (const ProjectionCase& c : SignedProjectionCases())
  {
    SCOPED_TRACE(c.Name);
    double q[3];
    ASSERT_TRUE(CQuillRemeshing::ProjectPointToZeroLevel(
      c.Function, GradientDirection::Uphill, c.Point, tolerance, 10.0, 1e8, 100, q));
    EXPECT_LE(std::abs(c.Function->FunctionValue(q)), tolerance);
    if (c.Function->IsA("vtkPlane"))
    {
      // The plane's gradient is +z: only z may change.
      EXPECT_EQ(q[0], c.Point[0]);
      EXPECT_EQ(q[1], c.Point[1]);
    }
    else
    {
      // The sphere's gradient is radial: the direction from the centre is kept. 1e-12: rounding.
      const double r = Radius(c.Point);
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_NEAR(q[k] / Radius(q), c.Point[k] / r, 1e-12);
      }
    }
  }
}

TEST(QuillProjection, ZeroLevelRefusalsKeepThePoint)
{
  vtkSmartPointer<vtkSphere> sphere = UnitSphere();
  struct Case
  {
    const char* Name;
    double Point[3];
    double MaxDistance;
    double ValueLimit;
    bool Result;
  };
  const Case cases[] = {
    // F = 0.69 exceeds the value limit 0.5.
    { "value limit", { 1.3, 0.0, 0.0 }, 10.0, 0.5, false },
    // The surface is 0.3 away, farther than 0.1.
    { "too far", { 1.3, 0.0, 0.0 }, 0.1, 1e8, false },
    // Already within tolerance: true, unmoved.
    { "on surface", { 0.0, 1.0, 0.0 }, 10.0, 1e8, true },
    // Zero gradient at the centre: no step improves, the best point is the start.
    { "centre", { 0.0, 0.0, 0.0 }, 10.0, 1e8, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    double q[3];
    const bool result = CQuillRemeshing::ProjectPointToZeroLevel(
      sphere, GradientDirection::Uphill, c.Point, 1e-3, c.MaxDistance, c.ValueLimit, 100, q);
    EXPECT_EQ(result, c.Result);
    if (c.Result)
    {
      EXPECT_EQ(q[0], c.Point[0]);
      EXPECT_EQ(q[1], c.Point[1]);
      EXPECT_EQ(q[2], c.Point[2]);
    }
  }
}

TEST(QuillProjection, TernarySearchFindsTheZeroOfSignedAndUnsignedFields)
{
  vtkSmartPointer<vtkSphere> sphere = UnitSphere();
  vtkNew<UnsignedPlaneDistance> unsignedPlane;
  std::vector<ProjectionCase> cases = SignedProjectionCases();
  cases.push_back({ "unsigned above", unsignedPlane.Get(), { 0.1, 0.1, 0.6 } });
  cases.push_back({ "unsigned below", unsignedPlane.Get(), { 0.1, 0.1, -0.25 } });
  const double tolerance = 1e-3; // function units
  for (const ProjectionCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    double q[3];
    ASSERT_TRUE(CQuillRemeshing::ProjectPointByTernarySearch(
      c.Function, GradientDirection::Uphill, c.Point, tolerance, q));
    EXPECT_LE(std::abs(c.Function->FunctionValue(q)), tolerance);
  }

  // A zero gradient gives nothing to search along.
  const double centre[3] = { 0.0, 0.0, 0.0 };
  double q[3];
  EXPECT_FALSE(CQuillRemeshing::ProjectPointByTernarySearch(
    sphere, GradientDirection::Uphill, centre, tolerance, q));
}

TEST(QuillProjection, TernarySearchReportsFarPoints)
{
  vtkSmartPointer<vtkPlane> plane = GroundPlane();
  const double far[3] = { 2e6, 0.0, 0.5 };
  double q[3];
  bool projected = false;
  const auto printed = Captured(
    [&]
    {
      projected = CQuillRemeshing::ProjectPointByTernarySearch(
        plane, GradientDirection::Uphill, far, 1e-3, q);
    });
  EXPECT_TRUE(projected);
  const std::vector<std::string> lines = Lines(printed.first);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Point p(2e+06, 0, 0.5)");
  EXPECT_EQ(lines[1].rfind("Closest Point cp(2e+06, 0, ", 0), 0u) << lines[1];
}

namespace
{
// An implicit function with the direction of the gradient it reports and the centre of its zero
// level, a unit sphere.
struct WrappedFunction
{
  const char* Name;
  vtkSmartPointer<vtkImplicitFunction> Function;
  GradientDirection Gradient;
  Vec3d Centre;
};

// A unit sphere given several ways: the system's implicit volume over a signed distance field
// (41^3 voxels over [-1.5, 1.5]^3, spacing h = 0.075, positive outside) as it is, behind a
// transform and inside a sum, and vtkSphere inside a sum. Only the caller knows which way each
// reports its gradient: the wrappers are not implicit volumes, whatever they hold.
std::vector<WrappedFunction> WrappedUnitSpheres()
{
  const auto field = TestSupport::MakeSphereDistanceField(41, 1.5, 1.0);
  auto volume = vtkSmartPointer<vtkImplicitVolume>::New();
  volume->SetVolume(field);

  // F(x) = V(x + t): the sphere moves to -t.
  auto moved = vtkSmartPointer<vtkImplicitVolume>::New();
  moved->SetVolume(field);
  vtkNew<vtkTransform> shift;
  shift->Translate(0.2, -0.1, 0.0);
  moved->SetTransform(shift);

  auto summedVolume = vtkSmartPointer<vtkImplicitSum>::New();
  summedVolume->AddFunction(volume);

  auto summedSphere = vtkSmartPointer<vtkImplicitSum>::New();
  summedSphere->AddFunction(UnitSphere());

  return { { "implicit volume", volume, GradientDirection::Downhill, Vec3d(0, 0, 0) },
    { "transformed implicit volume", moved, GradientDirection::Downhill, Vec3d(-0.2, 0.1, 0) },
    { "implicit volume in a sum", summedVolume, GradientDirection::Downhill, Vec3d(0, 0, 0) },
    { "vtkSphere in a sum", summedSphere, GradientDirection::Uphill, Vec3d(0, 0, 0) } };
}

GradientDirection Opposite(GradientDirection direction)
{
  return direction == GradientDirection::Uphill ? GradientDirection::Downhill
                                                : GradientDirection::Uphill;
}
}

TEST(QuillProjection, WrappedFunctionsProjectOntoTheirZeroLevelWithTheGivenDirection)
{
  const double tolerance = 1e-4; // function units
  // The volume's zero level is that of the trilinear interpolant of the sampled distance, which
  // lies within h^2/(8r) = 0.0007 of the sphere; twice that for margin, plus the tolerance.
  const double distanceTolerance = 2.0 * 0.075 * 0.075 / 8.0 + tolerance;
  // Starting points relative to the centre: outside and inside the sphere.
  const Vec3d offsets[] = { Vec3d(0.9, 0.6, 0.3), Vec3d(-0.3, 0.2, 0.5) };
  for (const WrappedFunction& f : WrappedUnitSpheres())
  {
    for (const Vec3d& offset : offsets)
    {
      SCOPED_TRACE(testing::Message() << f.Name << " from radius " << HMesh::length(offset));
      const Vec3d start = f.Centre + offset;
      const double p[3] = { start.x, start.y, start.z };
      // The point of the sphere nearest to the start. The gradient lines of a distance field
      // are radial up to the interpolation (a few thousandths here), so a projection lands next
      // to it; a twentieth of the radius is far above that error and far below the distance of
      // the start from the sphere (0.12 and 0.38).
      const Vec3d foot = f.Centre + HMesh::normalize(offset);
      auto onSphereNearFoot = [&](const double q[3])
      {
        const Vec3d projected(q[0], q[1], q[2]);
        return std::abs(HMesh::length(projected - f.Centre) - 1.0) <= distanceTolerance &&
               HMesh::length(projected - foot) <= 0.05;
      };
      double q[3];
      ASSERT_TRUE(CQuillRemeshing::ProjectPointToZeroLevel(
        f.Function, f.Gradient, p, tolerance, 10.0, 1e8, 100, q));
      EXPECT_TRUE(onSphereNearFoot(q)) << "damped Newton steps";
      ASSERT_TRUE(
        CQuillRemeshing::ProjectPointByTernarySearch(f.Function, f.Gradient, p, tolerance, q));
      EXPECT_TRUE(onSphereNearFoot(q)) << "ternary search";

      // Read the other way round, the gradient leads away from the nearest point: the steps
      // stall or give up, and the search stays put or crosses to the far side of the sphere.
      const GradientDirection wrong = Opposite(f.Gradient);
      const bool stepped = CQuillRemeshing::ProjectPointToZeroLevel(
        f.Function, wrong, p, tolerance, 10.0, 1e8, 100, q);
      EXPECT_FALSE(stepped && onSphereNearFoot(q)) << "damped Newton steps, wrong direction";
      CQuillRemeshing::ProjectPointByTernarySearch(f.Function, wrong, p, tolerance, q);
      EXPECT_FALSE(onSphereNearFoot(q)) << "ternary search, wrong direction";
    }
  }
}

TEST(QuillTargetLength, NearestTargetScalarAndTheZeroFallback)
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(10, 0, 0);
  points->InsertNextPoint(0, 10, 0);
  vtkNew<vtkDoubleArray> lengths;
  lengths->InsertNextValue(0.5);
  lengths->InsertNextValue(2.0);
  lengths->InsertNextValue(0.0);
  vtkNew<vtkPolyData> target;
  target->SetPoints(points);
  target->GetPointData()->SetScalars(lengths);

  CQuillRemeshing remesher;
  ASSERT_TRUE(remesher.SetTargetData(target));
  const double nearFirst[3] = { 1, 1, 0 };
  const double nearSecond[3] = { 8, -1, 3 };
  EXPECT_EQ(remesher.TargetLengthAt(nearFirst), 0.5);
  EXPECT_EQ(remesher.TargetLengthAt(nearSecond), 2.0);
  const double nearZero[3] = { 0, 9, 0 };
  double value = 0.0;
  const auto printed = Captured(
    [&]
    {
      value = remesher.TargetLengthAt(nearZero);
      value = remesher.TargetLengthAt(nearZero);
    });
  EXPECT_EQ(value, 1.0);
  const std::string message = "Target value of 0 found on target mesh - can not remesh to 0 "
                              "length. Setting it to 1!!!!!!\n";
  EXPECT_EQ(printed.second, message + message) << "one message per lookup";
}

//------------------------------------------------------------------------------------------------
// Steps

TEST(QuillSteps, EdgesFromFourThirdsOfTheGoalAreSplitOnce)
{
  const double goal = 0.75;
  const double limit = CQuillRemeshing::SplitFactor * goal;
  struct Case
  {
    double Length;
    int Splits;
    std::uint64_t Faces;
  };
  // Exactly the limit is split (one edge shared by two triangles: each becomes four); just
  // below it nothing happens.
  const Case cases[] = { { limit, 1, 8 }, { std::nextafter(limit, 0.0), 0, 2 } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Length);
    const double l = c.Length;
    Manifold mesh = Convert(TestSupport::MakeLoosePolygons(
      { { 0, 0, 0, l, 0, 0, l / 2, 0.3, 0 }, { l, 0, 0, 0, 0, 0, l / 2, -0.3, 0 } }));
    CQuillRemeshing remesher;
    int splits = -1;
    const auto printed = Captured(
      [&] {
        splits = remesher.SplitLongEdges(mesh, CQuillRemeshing::GoalLength{ goal, false });
      });
    EXPECT_EQ(splits, c.Splits);
    EXPECT_EQ(printed.first, "Split(" + std::to_string(c.Splits) + ")");
    EXPECT_EQ(mesh.no_faces(), c.Faces);
    bool valid = false;
    Captured([&] { valid = mesh.is_valid(); });
    EXPECT_TRUE(valid);
  }
}

TEST(QuillSteps, ShortEdgeCollapseRespectsBothLimits)
{
  // A flat regular hexagon of unit radius whose centre is split into two interior vertices at
  // (-d/2, 0) and (d/2, 0): their edge is the only one between non-feature vertices, and every
  // neighbour lies 1 from the edge midpoint (the origin).
  auto splitHexagon = [](double d)
  {
    const double s = std::sqrt(3.0) / 2.0;
    const double r[6][3] = { { 1, 0, 0 }, { 0.5, s, 0 }, { -0.5, s, 0 }, { -1, 0, 0 },
      { -0.5, -s, 0 }, { 0.5, -s, 0 } };
    const double i[3] = { -d / 2, 0, 0 };
    const double v[3] = { d / 2, 0, 0 };
    auto face = [](const double* p, const double* q, const double* t) {
      return std::vector<double>{ p[0], p[1], p[2], q[0], q[1], q[2], t[0], t[1], t[2] };
    };
    return TestSupport::MakeLoosePolygons(
      { face(v, r[0], r[1]), face(v, r[1], i), face(i, r[1], r[2]), face(i, r[2], r[3]),
        face(i, r[3], r[4]), face(i, r[4], v), face(v, r[4], r[5]), face(v, r[5], r[0]) });
  };
  const double collapseLimit = CQuillRemeshing::CollapseFactor * 1.0;
  struct Case
  {
    const char* Name;
    double Goal;
    double Length; // of the edge between the two interior vertices
    int Collapses;
    int Refusals;
  };
  const Case cases[] = {
    { "short edge collapses", 1.0, 0.1, 1, 0 },
    // Split limit 0.93 < 1: refused from both ends of the edge.
    { "neighbours beyond the split limit", 0.7, 0.1, 0, 2 },
    { "exactly 0.8 L is kept", 1.0, collapseLimit, 0, 0 },
    { "just below 0.8 L collapses", 1.0, std::nextafter(collapseLimit, 0.0), 1, 0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    Manifold mesh = Convert(splitHexagon(c.Length));
    ASSERT_EQ(mesh.no_vertices(), 8u);
    CQuillRemeshing remesher;
    std::pair<int, int> counts;
    const auto printed = Captured(
      [&] {
        counts = remesher.CollapseShortEdges(mesh, CQuillRemeshing::GoalLength{ c.Goal, false });
      });
    EXPECT_EQ(counts.first, c.Collapses);
    EXPECT_EQ(counts.second, c.Refusals);
    EXPECT_EQ(printed.first,
      "Collapse(" + std::to_string(c.Collapses) + "," + std::to_string(c.Refusals) + ")");
    EXPECT_EQ(mesh.no_vertices(), 8u - c.Collapses);
    bool valid = false;
    Captured([&] { valid = mesh.is_valid(); });
    EXPECT_TRUE(valid);
    // The plane deviations of both ends are 0 in a flat patch, so the surviving vertex keeps
    // its own place: exactly one of the two remains.
    const bool left = VertexAt(mesh, Vec3d(-c.Length / 2, 0, 0)).is_valid();
    const bool right = VertexAt(mesh, Vec3d(c.Length / 2, 0, 0)).is_valid();
    EXPECT_EQ((left ? 1 : 0) + (right ? 1 : 0), 2 - c.Collapses);
  }
}

namespace
{
// Short-edge collapse done the plain way: every pass tests every edge again, until a pass
// collapses nothing. The remesher remembers outcomes between passes and must end with the same
// mesh and the same counts.
std::pair<int, int> CollapseTestingEveryEdgeEveryPass(Manifold& mesh,
  double goal,
  int* lookups = nullptr)
{
  int collapses = 0;
  int refusals = 0;
  auto anyFarther = [&mesh](VertexID v, const Vec3d& m, double limit)
  {
    bool farther = false;
    mesh.circulate_vertex(
      v, [&](VertexID n) { farther = farther || HMesh::length(mesh.pos(n) - m) > limit; });
    return farther;
  };
  bool collapsed = true;
  while (collapsed)
  {
    collapsed = false;
    for (std::uint64_t index = 0; index < mesh.allocated_vertices(); ++index)
    {
      const VertexID i(index);
      if (!mesh.in_use(i) || CQuillRemeshing::IsFeatureVertex(mesh, i))
      {
        continue;
      }
      const HalfEdgeID start = mesh.out(i);
      HalfEdgeID e = start;
      do
      {
        const VertexID v = mesh.vert(e);
        const HalfEdgeID g = mesh.opp(e);
        const bool tested = !CQuillRemeshing::IsFeatureVertex(mesh, v);
        if (tested && lookups != nullptr)
        {
          ++*lookups;
        }
        if (tested && CQuillRemeshing::CollapseFactor * goal > mesh.edge_length(g) &&
            mesh.precond_collapse(g))
        {
          const Vec3d m = 0.5 * (mesh.pos(i) + mesh.pos(v));
          const double limit = CQuillRemeshing::SplitFactor * goal;
          if (anyFarther(i, m, limit) || anyFarther(v, m, limit))
          {
            ++refusals;
          }
          else
          {
            if (CQuillRemeshing::PlaneDeviation(mesh, i, mesh.pos(v)) <
                CQuillRemeshing::PlaneDeviation(mesh, v, mesh.pos(i)))
            {
              mesh.pos(i) = mesh.pos(v);
            }
            mesh.collapse(g, false);
            ++collapses;
            collapsed = true;
            break;
          }
        }
        e = mesh.next(mesh.opp(e));
      } while (e != start);
    }
  }
  return std::make_pair(collapses, refusals);
}

// Both meshes have the same live items with the same records and positions (ids included).
void ExpectSameMesh(const Manifold& expected, const Manifold& actual)
{
  ASSERT_EQ(expected.allocated_vertices(), actual.allocated_vertices());
  ASSERT_EQ(expected.allocated_halfedges(), actual.allocated_halfedges());
  ASSERT_EQ(expected.no_vertices(), actual.no_vertices());
  ASSERT_EQ(expected.no_halfedges(), actual.no_halfedges());
  ASSERT_EQ(expected.no_faces(), actual.no_faces());
  int differences = 0;
  for (VertexID v : expected.vertices())
  {
    differences +=
      !actual.in_use(v) || !(expected.pos(v) == actual.pos(v)) || expected.out(v) != actual.out(v);
  }
  for (HalfEdgeID h : expected.halfedges())
  {
    differences += !actual.in_use(h) || expected.next(h) != actual.next(h) ||
                   expected.opp(h) != actual.opp(h) || expected.vert(h) != actual.vert(h) ||
                   expected.face(h) != actual.face(h);
  }
  EXPECT_EQ(differences, 0);
}

// A marching-cubes sphere with every vertex moved by seeded noise of up to amplitude in each
// coordinate (uneven edges: many collapses, many refusals), optionally cut open above z = cutZ.
vtkSmartPointer<vtkPolyData> NoisySphere(int samples, double amplitude, double cutZ)
{
  vtkSmartPointer<vtkPolyData> sphere = TestSupport::MakeMarchingCubesSphere(samples, 1.0);
  std::mt19937 random(17);
  std::uniform_real_distribution<double> noise(-amplitude, amplitude);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (vtkIdType id = 0; id < sphere->GetNumberOfPoints(); ++id)
  {
    double p[3];
    sphere->GetPoint(id, p);
    for (double& x : p)
    {
      x += noise(random);
    }
    points->InsertNextPoint(p);
  }
  vtkNew<vtkCellArray> kept;
  vtkNew<vtkIdList> ids;
  for (vtkIdType cell = 0; cell < sphere->GetNumberOfCells(); ++cell)
  {
    sphere->GetCellPoints(cell, ids);
    bool below = true;
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      below = below && points->GetPoint(ids->GetId(k))[2] < cutZ;
    }
    if (below)
    {
      kept->InsertNextCell(ids);
    }
  }
  vtkSmartPointer<vtkPolyData> result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  result->SetPolys(kept);
  return result;
}
}

TEST(QuillSteps, ShortEdgeCollapseEqualsTestingEveryEdgeEveryPass)
{
  // Goals in units of the marching-cubes grid spacing h = 2.5 / (samples - 1): small goals
  // collapse little and refuse little, large ones run many passes over a changing mesh, which
  // is where a remembered outcome could go stale. The cut sphere adds boundary (feature)
  // vertices whose flags change as collapses reach them.
  constexpr int Samples = 30;
  const double spacing = 2.5 / (Samples - 1);
  struct Case
  {
    const char* Name;
    double CutZ;
    double Goal; // grid spacings
  };
  const Case cases[] = {
    { "closed, goal 1 h", 2.0, 1.0 },
    { "closed, goal 2 h", 2.0, 2.0 },
    { "closed, goal 4 h", 2.0, 4.0 },
    { "open cap, goal 2 h", 0.4, 2.0 },
    { "open cap, goal 4 h", 0.4, 4.0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // A fifth of the grid spacing of noise: edges from nearly zero to about twice the spacing.
    const Manifold input = Convert(NoisySphere(Samples, 0.2 * spacing, c.CutZ));
    const double goal = c.Goal * spacing;
    Manifold expected = input;
    std::pair<int, int> expectedCounts;
    Captured([&] { expectedCounts = CollapseTestingEveryEdgeEveryPass(expected, goal); });
    Manifold actual = input;
    CQuillRemeshing remesher;
    std::pair<int, int> counts;
    const auto printed = Captured(
      [&] { counts = remesher.CollapseShortEdges(actual, CQuillRemeshing::GoalLength{ goal }); });
    // The case must do what it is there for: collapse, and refuse, over several passes.
    EXPECT_GT(expectedCounts.first, 0);
    EXPECT_GT(expectedCounts.second, 0);
    EXPECT_EQ(counts, expectedCounts);
    EXPECT_EQ(printed.first, "Collapse(" + std::to_string(expectedCounts.first) + "," +
                               std::to_string(expectedCounts.second) + ")");
    ExpectSameMesh(expected, actual);
    bool valid = false;
    Captured([&] { valid = actual.is_valid(); });
    EXPECT_TRUE(valid);
  }
}

TEST(QuillSteps, ShortEdgeCollapseRepeatsTheZeroTargetMessageForEveryTest)
{
  // Target data of zeros: every goal lookup prints the fallback message and uses a goal of 1.
  // An edge whose test printed is tested again in every pass, so the messages are as many as
  // the plain algorithm's lookups, though most other outcomes are remembered.
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  vtkNew<vtkDoubleArray> zeros;
  zeros->InsertNextValue(0.0);
  vtkNew<vtkPolyData> target;
  target->SetPoints(points);
  target->GetPointData()->SetScalars(zeros);

  // A noisy sphere scaled so that its grid spacing is half the fallback goal of 1.
  constexpr int Samples = 20;
  const double scale = 0.5 / (2.5 / (Samples - 1));
  Manifold input = Convert(NoisySphere(Samples, 0.2 * 2.5 / (Samples - 1), 2.0));
  for (VertexID v : input.vertices())
  {
    input.pos(v) = scale * input.pos(v);
  }
  Manifold expected = input;
  int lookups = 0;
  std::pair<int, int> expectedCounts;
  Captured([&] { expectedCounts = CollapseTestingEveryEdgeEveryPass(expected, 1.0, &lookups); });

  Manifold actual = input;
  CQuillRemeshing remesher;
  ASSERT_TRUE(remesher.SetTargetData(target));
  std::pair<int, int> counts;
  const auto printed = Captured(
    [&] {
      counts = remesher.CollapseShortEdges(actual, CQuillRemeshing::GoalLength{ 0.0, true });
    });
  EXPECT_GT(expectedCounts.first, 0);
  EXPECT_EQ(counts, expectedCounts);
  const std::vector<std::string> messages = Lines(printed.second);
  EXPECT_EQ(static_cast<int>(messages.size()), lookups);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
              "Target value of 0 found on target mesh - can not remesh to 0 length. Setting it to "
              "1!!!!!!"),
    lookups);
  ExpectSameMesh(expected, actual);
}

TEST(QuillSteps, FeatureStepsWorkOnlyOnStraightFeatureLines)
{
  // Unit grid on [-2, 2]^2: 12 boundary vertices lie on straight sides, 4 are corners.
  auto borderDistance = [](const Vec3d& p) { return std::max(std::abs(p.x), std::abs(p.y)); };
  struct Case
  {
    const char* Name;
    double Moved[2]; // new position of the boundary point at (0, -2)
    int Smoothed;
  };
  const Case cases[] = {
    // Along the side: every straight vertex goes to the midpoint of its two neighbours, which
    // for the moved one and its neighbours means a move along the side.
    { "moved along the side", { 0.3, -2.0 }, 12 },
    // Pushed inwards by 0.3: it sees its neighbours under 147 degrees and they see it under
    // 163 degrees, all below 170: those three stay.
    { "pushed inwards", { 0.0, -1.7 }, 9 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkPolyData> grid = TestSupport::MakeSquarePatch(4, 2.0);
    grid->GetPoints()->SetPoint(2, c.Moved[0], c.Moved[1], 0.0);
    Manifold mesh = Convert(grid);
    CQuillRemeshing remesher;
    int smoothed = -1;
    const auto printed = Captured([&] { smoothed = remesher.BoundarySmoothing(mesh); });
    EXPECT_EQ(smoothed, c.Smoothed);
    EXPECT_EQ(printed.first, "BoundSmooth(" + std::to_string(c.Smoothed) + ")");
    for (const Vec3d& corner :
      { Vec3d(-2, -2, 0), Vec3d(2, -2, 0), Vec3d(2, 2, 0), Vec3d(-2, 2, 0) })
    {
      EXPECT_TRUE(VertexAt(mesh, corner).is_valid());
    }
    if (c.Smoothed == 12)
    {
      for (VertexID v : mesh.vertices())
      {
        if (mesh.is_boundary_vertex(v))
        {
          EXPECT_EQ(borderDistance(mesh.pos(v)), 2.0);
        }
      }
      EXPECT_TRUE(VertexAt(mesh, Vec3d(0, -2, 0)).is_valid());
    }
  }

  // Collapsing along the border. The sides' vertices have neighbours 2 apart along the side.
  struct CollapseCase
  {
    const char* Name;
    double Goal;
    int Collapses;
    int Refusals;
  };
  const CollapseCase collapseCases[] = {
    // Split limit 1.73 < 2: the span is too long to close, for all 12 straight vertices.
    { "span too long", 1.3, 0, 12 },
    // Split limit 1.07: the corners' neighbours (1.41 apart) are refused too, whatever the
    // angle; the uniform form checks the span first.
    { "every span too long", 0.8, 0, 16 },
  };
  for (const CollapseCase& c : collapseCases)
  {
    SCOPED_TRACE(c.Name);
    Manifold mesh = Convert(TestSupport::MakeSquarePatch(4, 2.0));
    CQuillRemeshing remesher;
    std::pair<int, int> counts;
    const auto printed = Captured(
      [&]
      {
        counts =
          remesher.CollapseShortBoundaryEdges(mesh, CQuillRemeshing::GoalLength{ c.Goal, false });
      });
    EXPECT_EQ(counts.first, c.Collapses);
    EXPECT_EQ(counts.second, c.Refusals);
    EXPECT_EQ(printed.first,
      "ColBound(" + std::to_string(c.Collapses) + "," + std::to_string(c.Refusals) + ")");
  }

  // Goal 1.6: spans fit (split limit 2.13) and unit edges are short (collapse limit 1.28): side
  // vertices are merged into side neighbours; corners, and the border line, stay.
  Manifold mesh = Convert(TestSupport::MakeSquarePatch(4, 2.0));
  CQuillRemeshing remesher;
  std::pair<int, int> counts;
  Captured(
    [&] {
      counts = remesher.CollapseShortBoundaryEdges(mesh, CQuillRemeshing::GoalLength{ 1.6, false });
    });
  EXPECT_GT(counts.first, 0);
  bool valid = false;
  Captured([&] { valid = mesh.is_valid(); });
  EXPECT_TRUE(valid);
  for (const Vec3d& corner : { Vec3d(-2, -2, 0), Vec3d(2, -2, 0), Vec3d(2, 2, 0), Vec3d(-2, 2, 0) })
  {
    EXPECT_TRUE(VertexAt(mesh, corner).is_valid());
  }
  for (VertexID v : mesh.vertices())
  {
    if (mesh.is_boundary_vertex(v))
    {
      EXPECT_EQ(borderDistance(mesh.pos(v)), 2.0) << mesh.pos(v).x << " " << mesh.pos(v).y;
    }
  }
}

//------------------------------------------------------------------------------------------------
// Entry points: arguments and messages

TEST(QuillRemeshing, BadArgumentsFailAndLeaveTheOutputAlone)
{
  vtkSmartPointer<vtkSphere> sphere = UnitSphere();
  vtkSmartPointer<vtkPolyData> surface = TestSupport::MakeMarchingCubesSphere(12, 1.0);
  vtkNew<vtkPolyData> empty;
  struct Case
  {
    const char* Name;
    vtkImplicitFunction* Function;
    vtkPolyData* Input;
    double Target;
    double Factor;
    const char* Message;
  };
  const Case cases[] = {
    { "no function", nullptr, surface, -1, 1,
      "CQuillRemeshing: no implicit function to project onto\n" },
    { "empty input", sphere, empty, -1, 1, "VTK2QuillFaceByFace:  no points in VTK data\n" },
    { "zero factor", sphere, surface, -1, 0,
      "CQuillRemeshing: the goal edge length must be a positive number, got 0\n" },
    { "NaN factor", sphere, surface, 0.1, std::numeric_limits<double>::quiet_NaN(),
      "CQuillRemeshing: the goal edge length must be a positive number, got nan\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkPolyData> output =
      TestSupport::MakeLoosePolygons({ { 0, 0, 0, 1, 0, 0, 0, 1, 0 } });
    CQuillRemeshing remesher;
    bool result = true;
    const auto printed = Captured(
      [&]
      {
        result = remesher.RemeshUniform(
          c.Function, GradientDirection::Uphill, c.Input, output, c.Target, c.Factor);
      });
    EXPECT_FALSE(result);
    EXPECT_EQ(printed.second, c.Message);
    EXPECT_EQ(output->GetNumberOfPoints(), 3);
    EXPECT_EQ(output->GetNumberOfPolys(), 1);
  }
  // The bisection form shares the argument checks.
  vtkNew<vtkPolyData> output;
  CQuillRemeshing remesher;
  bool result = true;
  const auto printed = Captured([&]
    { result = remesher.RemeshBisection(sphere, GradientDirection::Uphill, empty, output, -1); });
  EXPECT_FALSE(result);
  EXPECT_EQ(printed.second, "VTK2QuillFaceByFace:  no points in VTK data\n");
}

TEST(QuillRemeshing, AdaptiveNeedsDoubleTargetScalars)
{
  vtkSmartPointer<vtkSphere> sphere = UnitSphere();
  vtkSmartPointer<vtkPolyData> surface = TestSupport::MakeMarchingCubesSphere(12, 1.0);
  vtkSmartPointer<vtkPolyData> noScalars = TestSupport::MakeSphereCloud(50, 1.0, 0.0, 3);
  vtkSmartPointer<vtkPolyData> floatScalars = TestSupport::MakeSphereCloud(50, 1.0, 0.0, 3);
  vtkNew<vtkFloatArray> lengths;
  lengths->SetNumberOfValues(50);
  lengths->Fill(0.1f);
  floatScalars->GetPointData()->SetScalars(lengths);
  for (vtkPolyData* target :
    { noScalars.GetPointer(), floatScalars.GetPointer(), static_cast<vtkPolyData*>(nullptr) })
  {
    vtkNew<vtkPolyData> output;
    CQuillRemeshing remesher;
    bool result = true;
    const auto printed = Captured(
      [&] {
        result =
          remesher.RemeshAdaptive(sphere, GradientDirection::Uphill, surface, target, output);
      });
    EXPECT_FALSE(result);
    EXPECT_EQ(printed.second, "No scalars to use for target length\n");
    EXPECT_EQ(printed.first, "") << "nothing is converted before the target is checked";
    EXPECT_EQ(output->GetNumberOfPoints(), 0);
  }
}

//------------------------------------------------------------------------------------------------
// Entry points: quality against the analytic sphere and plane

namespace
{
struct QualityFigures
{
  double ShareNearGoal = 0.0;               // share of edges in [0.8 L, 4/3 L]
  double MeanMinimumAngle = 0.0;            // degrees
  double FirstPercentileMinimumAngle = 0.0; // degrees
  double MeanEdgeLength = 0.0;
};

QualityFigures MeasureQuality(vtkPolyData* surface, double goal)
{
  QualityFigures figures;
  const TestSupport::EdgeLengthSummary lengths = TestSupport::SummariseEdgeLengths(
    surface, CQuillRemeshing::CollapseFactor * goal, CQuillRemeshing::SplitFactor * goal);
  figures.ShareNearGoal = lengths.ShareInRange;
  figures.MeanEdgeLength = lengths.Mean;
  const std::vector<double> angles = TestSupport::SortedMinimumAngles(surface);
  if (!angles.empty())
  {
    figures.MeanMinimumAngle =
      std::accumulate(angles.begin(), angles.end(), 0.0) / static_cast<double>(angles.size());
    figures.FirstPercentileMinimumAngle = angles[angles.size() / 100];
  }
  return figures;
}

// Goal length of the sphere runs, against a marching-cubes input whose edges are about 0.06 long
// (samples 0.083 apart): the remesher has to coarsen and reshape.
constexpr double SphereGoal = 0.1;
constexpr int SphereSamples = 31;
}

TEST(QuillRemeshing, SphereFormsAreClosedOnTheSurfaceAndNearTheGoal)
{
  vtkSmartPointer<vtkSphere> sphere = UnitSphere();
  vtkSmartPointer<vtkPolyData> input = TestSupport::MakeMarchingCubesSphere(SphereSamples, 1.0);
  const vtkIdType inputPoints = input->GetNumberOfPoints();
  // The adaptive form asks for the same goal everywhere, so that all forms meet one standard.
  vtkSmartPointer<vtkPolyData> target = TestSupport::MakeSphereCloud(4000, 1.0, 0.0, 11);
  vtkNew<vtkDoubleArray> lengths;
  lengths->SetNumberOfTuples(target->GetNumberOfPoints());
  lengths->Fill(SphereGoal);
  target->GetPointData()->SetScalars(lengths);

  enum class Form
  {
    Uniform,
    UniformPrecise,
    Bisection,
    Adaptive
  };
  struct Case
  {
    const char* Name;
    Form Remesh;
    const char* ProjectionTag;
    double DistanceTolerance;
    // Lower bounds of the quality figures: the share of edges in [0.8 L, 4/3 L], the mean and
    // the 1st percentile of the triangles' minimum angles (degrees).
    double ShareNearGoal;
    double MeanMinimumAngle;
    double FirstPercentileMinimumAngle;
  };
  // Distance tolerances:
  //  - uniform: the last step projects every vertex until |F| <= L/10; F = r^2 - 1 =
  //    (r - 1)(r + 1) grows about twice as fast as the distance, so the distance is within L/20
  //    (r + 1 >= 1.9 there);
  //  - uniform with the precise closing projection: the last projection goes on until
  //    |F| <= L/1000, so the distance is within L/2000;
  //  - bisection: projection runs first in each iteration, so the last splits, relaxation and
  //    smoothing leave vertices off the sphere by about a chord's sagitta ((4/3 L)^2 / 8 =
  //    0.0022): within L/10;
  //  - adaptive: the last step projects until |F| <= m0/100, m0 the mean input edge length
  //    (about 0.06 < L): within the uniform form's bound.
  // Quality measured: uniform 0.9946 in the band, minimum angles 52.4 degrees on average and 41.6
  // at the 1st percentile; bisection 0.9899, 51.9 and 40.9; adaptive 0.9895, 51.9 and 40.2. The
  // bounds leave a margin for harmless changes and fail on a real degradation.
  const Case cases[] = {
    { "uniform", Form::Uniform, "ProjSurf", SphereGoal / 10.0 / 1.9, 0.97, 50.0, 38.0 },
    { "uniform, precise", Form::UniformPrecise, "ProjSurf", SphereGoal / 1000.0 / 1.9, 0.97, 50.0,
      38.0 },
    { "bisection", Form::Bisection, "ProjBisection", SphereGoal / 10.0, 0.96, 49.5, 37.0 },
    { "adaptive", Form::Adaptive, "ProjSurf", SphereGoal / 10.0 / 1.9, 0.96, 49.5, 37.0 },
  };
  auto remesh = [&](Form form, CQuillRemeshing& remesher, vtkPolyData* output)
  {
    constexpr GradientDirection uphill = GradientDirection::Uphill;
    switch (form)
    {
      case Form::Uniform:
        return remesher.RemeshUniform(sphere, uphill, input, output, SphereGoal, 1.0);
      case Form::UniformPrecise:
        remesher.SetClosingProjectionTolerance(CQuillRemeshing::PreciseProjectionTolerance);
        return remesher.RemeshUniform(sphere, uphill, input, output, SphereGoal, 1.0);
      case Form::Bisection:
        return remesher.RemeshBisection(sphere, uphill, input, output, SphereGoal);
      case Form::Adaptive:
        return remesher.RemeshAdaptive(sphere, uphill, input, target, output);
    }
    return false;
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    CMultiTimer::Instance().Reset();
    vtkNew<vtkPolyData> output;
    CQuillRemeshing remesher;
    bool result = false;
    const auto printed = Captured([&] { result = remesh(c.Remesh, remesher, output); });
    ASSERT_TRUE(result) << printed.second;
    EXPECT_EQ(input->GetNumberOfPoints(), inputPoints) << "the input is left untouched";
    EXPECT_EQ(printed.first.find("Quill claims"), std::string::npos);
    EXPECT_NE(printed.first.find(c.ProjectionTag), std::string::npos);
    // Every form ends with the same closing steps: the fold report, under the run's timers.
    EXPECT_NE(printed.first.find("\nNumber of bad normals 0\n"), std::string::npos);
    CMultiTimer::Record remeshTimer;
    ASSERT_TRUE(CMultiTimer::Instance().GetRecord("Remesh", remeshTimer));
    EXPECT_EQ(remeshTimer.Measurements, 1);
    CMultiTimer::Record projectionTimer;
    ASSERT_TRUE(CMultiTimer::Instance().GetRecord("ProjectToSurface", projectionTimer));
    EXPECT_EQ(projectionTimer.Measurements, CQuillRemeshing::NumberOfIterations);
    ExpectClosedValidSurface(output);
    EXPECT_EQ(output->GetPointData()->GetNumberOfArrays(), 0);
    EXPECT_LE(MaximumSphereDistance(output), c.DistanceTolerance);

    const QualityFigures figures = MeasureQuality(output, SphereGoal);
    std::cout << c.Name << ": share in [0.8L, 4/3L] " << figures.ShareNearGoal << ", mean edge "
              << figures.MeanEdgeLength << ", minimum angle mean " << figures.MeanMinimumAngle
              << " 1st percentile " << figures.FirstPercentileMinimumAngle << std::endl;
    EXPECT_GE(figures.ShareNearGoal, c.ShareNearGoal);
    EXPECT_GE(figures.MeanMinimumAngle, c.MeanMinimumAngle);
    EXPECT_GE(figures.FirstPercentileMinimumAngle, c.FirstPercentileMinimumAngle);
    EXPECT_NEAR(figures.MeanEdgeLength, SphereGoal, 0.05 * SphereGoal);
  }
}

TEST(QuillRemeshing, MeanInputEdgeLengthIsTheDefaultGoal)
{
  vtkSmartPointer<vtkSphere> sphere = UnitSphere();
  // A coarser input than the other sphere runs keeps the two remeshings quick.
  vtkSmartPointer<vtkPolyData> input = TestSupport::MakeMarchingCubesSphere(21, 1.0);
  const double inputMean = TestSupport::SummariseEdgeLengths(input, 0, 0).Mean;
  for (double target : { 0.0, -1.0 })
  {
    SCOPED_TRACE(target);
    vtkNew<vtkPolyData> output;
    CQuillRemeshing remesher;
    bool result = false;
    const auto printed = Captured(
      [&]
      {
        result =
          remesher.RemeshUniform(sphere, GradientDirection::Uphill, input, output, target, 1.0);
      });
    ASSERT_TRUE(result);
    const std::vector<std::string> lines = Lines(printed.first);
    const auto announced = std::find(lines.begin(), lines.end(), "Computing average length");
    ASSERT_NE(announced, lines.end());
    ASSERT_NE(announced + 1, lines.end());
    EXPECT_EQ((announced + 1)->rfind("Average edge length: ", 0), 0u);
    const double printedMean = std::stod(announced[1].substr(21));
    // The kernel sums about 10^4 lengths in single precision (each addition rounds by up to
    // 6e-8 relative, errors partly cancel) and six digits are printed: 1e-4 relative.
    EXPECT_NEAR(printedMean, inputMean, 1e-4 * inputMean);
    // The remeshed edges gather around that goal; a tenth off covers the split/collapse band's
    // asymmetry on a curved surface.
    EXPECT_NEAR(MeasureQuality(output, inputMean).MeanEdgeLength, inputMean, 0.1 * inputMean);
  }
}

TEST(QuillRemeshing, AdaptiveEdgesFollowTheTargetLengths)
{
  vtkSmartPointer<vtkSphere> sphere = UnitSphere();
  vtkSmartPointer<vtkPolyData> input = TestSupport::MakeMarchingCubesSphere(SphereSamples, 1.0);
  // Target: 0.06 at the south pole rising linearly in z to 0.16 at the north pole.
  auto goalAt = [](double z) { return 0.06 + 0.05 * (z + 1.0); };
  vtkSmartPointer<vtkPolyData> target = TestSupport::MakeSphereCloud(4000, 1.0, 0.0, 11);
  vtkNew<vtkDoubleArray> lengths;
  for (vtkIdType id = 0; id < target->GetNumberOfPoints(); ++id)
  {
    lengths->InsertNextValue(goalAt(target->GetPoint(id)[2]));
  }
  target->GetPointData()->SetScalars(lengths);

  vtkNew<vtkPolyData> output;
  CQuillRemeshing remesher;
  bool result = false;
  const auto printed = Captured(
    [&] {
      result = remesher.RemeshAdaptive(sphere, GradientDirection::Uphill, input, target, output);
    });
  ASSERT_TRUE(result) << printed.second;
  ExpectClosedValidSurface(output);
  // Projection is the last step, to |F| <= m0/100 with m0 the mean input edge length (about
  // 0.06): a distance of at most m0/200, far inside 0.01.
  EXPECT_LE(MaximumSphereDistance(output), 0.01);

  // Valence flips only in iterations 6 to 9.
  for (const std::string& line : Lines(printed.first))
  {
    if (line.rfind("It#", 0) == 0)
    {
      const int iteration = std::stoi(line.substr(3));
      EXPECT_EQ(line.find("EqVal") != std::string::npos, iteration >= 6) << line;
      EXPECT_NE(line.find("BadNorms 0"), std::string::npos) << line;
    }
  }

  // Local edge length (mean over the edges at a vertex) against the target at the vertex.
  const vtkIdType n = output->GetNumberOfPoints();
  std::vector<double> sum(n, 0.0);
  std::vector<int> count(n, 0);
  vtkNew<vtkIdList> ids;
  for (output->GetPolys()->InitTraversal(); output->GetPolys()->GetNextCell(ids);)
  {
    for (int k = 0; k < 3; ++k)
    {
      const vtkIdType a = ids->GetId(k);
      const vtkIdType b = ids->GetId((k + 1) % 3);
      double p[3], q[3];
      output->GetPoint(a, p);
      output->GetPoint(b, q);
      const double l = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                 (p[2] - q[2]) * (p[2] - q[2]));
      sum[a] += l;
      sum[b] += l;
      ++count[a];
      ++count[b];
    }
  }
  std::vector<double> local, wanted;
  double ratioSum = 0.0;
  for (vtkIdType id = 0; id < n; ++id)
  {
    local.push_back(sum[id] / count[id]);
    wanted.push_back(goalAt(output->GetPoint(id)[2]));
    ratioSum += local.back() / wanted.back();
  }
  const double meanLocal = std::accumulate(local.begin(), local.end(), 0.0) / n;
  const double meanWanted = std::accumulate(wanted.begin(), wanted.end(), 0.0) / n;
  double covariance = 0.0, varianceLocal = 0.0, varianceWanted = 0.0;
  for (vtkIdType id = 0; id < n; ++id)
  {
    covariance += (local[id] - meanLocal) * (wanted[id] - meanWanted);
    varianceLocal += (local[id] - meanLocal) * (local[id] - meanLocal);
    varianceWanted += (wanted[id] - meanWanted) * (wanted[id] - meanWanted);
  }
  const double correlation = covariance / std::sqrt(varianceLocal * varianceWanted);
  std::cout << "adaptive: correlation " << correlation << ", mean local/target " << ratioSum / n
            << ", vertices " << n << std::endl;
  // Measured: correlation 0.986, local lengths 1.006 times the target on average.
  EXPECT_GE(correlation, 0.95);
  EXPECT_NEAR(ratioSum / n, 1.0, 0.1);
}

TEST(QuillRemeshing, OpenSquareKeepsItsCornersAndBorder)
{
  const double goal = 0.15;
  vtkSmartPointer<vtkPlane> plane = GroundPlane();
  vtkSmartPointer<vtkPolyData> input = TestSupport::MakeSquarePatch(8, 1.0);
  vtkNew<vtkPolyData> output;
  CQuillRemeshing remesher;
  bool result = false;
  const auto printed = Captured(
    [&] {
      result = remesher.RemeshUniform(plane, GradientDirection::Uphill, input, output, goal, 1.0);
    });
  ASSERT_TRUE(result) << printed.second;
  EXPECT_NE(printed.first.find("\nNumber of bad normals 0\n"), std::string::npos);

  Manifold mesh = Convert(output);
  bool valid = false;
  Captured([&] { valid = mesh.is_valid(); });
  EXPECT_TRUE(valid);
  // The relaxation damps a 90-degree corner by exp(-3 (pi/2)^2) = 6e-4 rather than 0, so the
  // corners creep by about 1e-4 L per iteration: 0.01 L bounds ten iterations.
  const double tolerance = 0.01 * goal;
  const double corners[4][2] = { { -1, -1 }, { 1, -1 }, { 1, 1 }, { -1, 1 } };
  for (const auto& corner : corners)
  {
    double nearest = HUGE_VAL;
    for (VertexID v : mesh.vertices())
    {
      nearest = std::min(nearest, std::hypot(mesh.pos(v).x - corner[0], mesh.pos(v).y - corner[1]));
    }
    EXPECT_LE(nearest, tolerance) << corner[0] << " " << corner[1];
  }
  int boundaryVertices = 0;
  for (VertexID v : mesh.vertices())
  {
    const Vec3d& p = mesh.pos(v);
    EXPECT_LE(std::abs(p.z), 1e-12); // everything happens in the plane
    EXPECT_LE(std::max(std::abs(p.x), std::abs(p.y)), 1.0 + 1e-12);
    if (mesh.is_boundary_vertex(v))
    {
      ++boundaryVertices;
      EXPECT_NEAR(std::max(std::abs(p.x), std::abs(p.y)), 1.0, tolerance) << p.x << " " << p.y;
    }
  }
  // The border is 8 long: about 8/L boundary vertices, with the same length band as inside.
  EXPECT_GE(boundaryVertices, static_cast<int>(8.0 / (CQuillRemeshing::SplitFactor * goal)));
  EXPECT_LE(boundaryVertices, static_cast<int>(8.0 / (CQuillRemeshing::CollapseFactor * goal)) + 4);
  const QualityFigures figures = MeasureQuality(output, goal);
  std::cout << "square: share in [0.8L, 4/3L] " << figures.ShareNearGoal << ", minimum angle mean "
            << figures.MeanMinimumAngle << " 1st percentile " << figures.FirstPercentileMinimumAngle
            << ", boundary vertices " << boundaryVertices << std::endl;
  // Measured 0.945 in the band, 49.8 and 34.4 degrees: the border's fixed corners cost a little
  // shape against the closed sphere.
  EXPECT_GE(figures.ShareNearGoal, 0.9);
  EXPECT_GE(figures.MeanMinimumAngle, 47.0);
  EXPECT_GE(figures.FirstPercentileMinimumAngle, 30.0);
}

namespace
{
// The counts of every tag in the "It#" lines of a run, summed over the iterations: "Split" ->
// {splits, 0}, "Collapse" -> {collapses, refusals}, and so on.
std::map<std::string, std::pair<long long, long long>> IterationCounts(const std::string& printed)
{
  std::map<std::string, std::pair<long long, long long>> counts;
  for (const std::string& line : Lines(printed))
  {
    if (line.rfind("It#", 0) != 0)
    {
      continue;
    }
    for (const char* tag : { "Split(", "Collapse(", "ColBound(", "BoundSmooth(" })
    {
      const std::size_t at = line.find(tag);
      if (at == std::string::npos)
      {
        continue;
      }
      std::istringstream numbers(line.substr(at + std::strlen(tag)));
      long long first = 0;
      long long second = 0;
      char separator = 0;
      numbers >> first >> separator;
      if (separator == ',')
      {
        numbers >> second;
      }
      auto& sum = counts[std::string(tag, std::strlen(tag) - 1)];
      sum.first += first;
      sum.second += second;
    }
  }
  return counts;
}
// One poly data holding all parts, their triangles taking turns (the first part's first), as
// the objects of a scene do in a marching-cubes surface, so that the parts' items interleave in
// the converted mesh while the parts keep their order.
vtkSmartPointer<vtkPolyData> Interleaved(const std::vector<vtkSmartPointer<vtkPolyData>>& parts)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  std::vector<vtkIdType> offsets;
  vtkIdType cells = 0;
  for (vtkPolyData* part : parts)
  {
    offsets.push_back(points->GetNumberOfPoints());
    for (vtkIdType id = 0; id < part->GetNumberOfPoints(); ++id)
    {
      points->InsertNextPoint(part->GetPoint(id));
    }
    cells = std::max(cells, part->GetNumberOfCells());
  }
  vtkNew<vtkCellArray> triangles;
  vtkNew<vtkIdList> ids;
  for (vtkIdType cell = 0; cell < cells; ++cell)
  {
    for (std::size_t p = 0; p < parts.size(); ++p)
    {
      if (cell < parts[p]->GetNumberOfCells())
      {
        parts[p]->GetCellPoints(cell, ids);
        for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
        {
          ids->SetId(k, ids->GetId(k) + offsets[p]);
        }
        triangles->InsertNextCell(ids);
      }
    }
  }
  vtkSmartPointer<vtkPolyData> together = vtkSmartPointer<vtkPolyData>::New();
  together->SetPoints(points);
  together->SetPolys(triangles);
  return together;
}

vtkSmartPointer<vtkPolyData> Moved(vtkPolyData* data, double x, double z)
{
  vtkNew<vtkTransform> shift;
  shift->Translate(x, 0.0, z);
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(data);
  filter->SetTransform(shift);
  filter->Update();
  return vtkSmartPointer<vtkPolyData>(filter->GetOutput());
}

// The corners of every live face, in id order, by vertex id.
std::vector<std::vector<std::uint64_t>> FaceLoops(const Manifold& mesh)
{
  std::vector<std::vector<std::uint64_t>> loops;
  for (HMesh::FaceID f : mesh.faces())
  {
    loops.emplace_back();
    mesh.circulate_face(f, [&](VertexID v) { loops.back().push_back(v.index()); });
  }
  return loops;
}
} // namespace

TEST(QuillRemeshing, FlipsOfSeparatePartsDoNotDependOnEachOther)
{
  // Equal gains are common among flips (valence changes are whole numbers, a flat grid's
  // triangles are all alike). Whatever order the flips of a part take must come from that part
  // alone: flipping a mesh of three interleaved parts and then splitting it gives the parts
  // flipped one by one.
  const std::vector<vtkSmartPointer<vtkPolyData>> parts = { NoisySphere(40, 0.3 * 2.5 / 39, 2.0),
    Moved(NoisySphere(36, 0.3 * 2.5 / 35, 0.5), 3.0, 0.0),
    Moved(TestSupport::MakeSquarePatch(30, 1.0), 0.0, -3.0) };
  const Manifold whole = Convert(Interleaved(parts));
  std::vector<int> partOfVertex;
  ASSERT_EQ(whole.label_parts(partOfVertex), 3);
  const std::vector<Manifold> alone = whole.split_parts(partOfVertex, 3);
  ASSERT_EQ(alone.size(), 3u);
  for (std::size_t p = 0; p < alone.size(); ++p)
  {
    EXPECT_TRUE(alone[p].is_valid());
    EXPECT_EQ(alone[p].no_faces(), static_cast<std::uint64_t>(parts[p]->GetNumberOfPolys()));
  }

  const std::pair<const char*, void (*)(Manifold&)> optimisations[] = {
    { "valences", [](Manifold& mesh) { HMesh::equalise_valences(mesh); } },
    { "minimum angles", [](Manifold& mesh) { HMesh::maximise_min_angle(mesh, 0.9f); } },
  };
  for (const auto& optimisation : optimisations)
  {
    SCOPED_TRACE(optimisation.first);
    Manifold flipped = whole;
    optimisation.second(flipped);
    std::vector<int> flippedParts;
    ASSERT_EQ(flipped.label_parts(flippedParts), 3);
    const std::vector<Manifold> split = flipped.split_parts(flippedParts, 3);
    int changedParts = 0;
    for (std::size_t p = 0; p < alone.size(); ++p)
    {
      SCOPED_TRACE(p);
      Manifold part = alone[p];
      optimisation.second(part);
      changedParts += FaceLoops(part) != FaceLoops(alone[p]) ? 1 : 0;
      EXPECT_EQ(FaceLoops(split[p]), FaceLoops(part));
    }
    // The grid's alternating diagonals are already best for the angles; the noisy parts flip.
    EXPECT_GE(changedParts, 2);
  }
}

TEST(QuillRemeshing, SeparatePartsAreRemeshedAsIfAlone)
{
  // Three separate surfaces on the zero level of one function: a closed noisy unit sphere at the
  // origin, a noisy unit sphere around (3, 0, 0) cut open above z = 0.5, and a flat square grid
  // in the plane z = -3 (the rims exercise the feature steps). The noise and the grid's equal
  // triangles give many flips with equal gains, whose order must not depend on the other parts.
  // Remeshed together, each part must come out exactly as when it is remeshed alone, and the run
  // must not depend on the number of threads.
  vtkNew<vtkSphere> unit;
  unit->SetRadius(1.0);
  vtkNew<vtkSphere> shifted;
  shifted->SetRadius(1.0);
  shifted->SetCenter(3.0, 0.0, 0.0);
  vtkNew<vtkPlane> floor;
  floor->SetOrigin(0.0, 0.0, -3.0);
  floor->SetNormal(0.0, 0.0, 1.0);
  vtkNew<vtkImplicitBoolean> all;
  all->SetOperationTypeToUnion();
  all->AddFunction(unit);
  all->AddFunction(shifted);
  all->AddFunction(floor);

  const std::vector<vtkSmartPointer<vtkPolyData>> parts = { NoisySphere(24, 0.2 * 2.5 / 23, 2.0),
    Moved(NoisySphere(20, 0.2 * 2.5 / 19, 0.5), 3.0, 0.0),
    Moved(TestSupport::MakeSquarePatch(12, 1.0), 0.0, -3.0) };

  vtkSmartPointer<vtkPolyData> together = Interleaved(parts);

  constexpr double goal = 0.12;
  auto remesh = [&](vtkPolyData* input, vtkPolyData* output)
  {
    CQuillRemeshing remesher;
    bool result = false;
    const auto printed = Captured(
      [&] {
        result = remesher.RemeshUniform(all, GradientDirection::Uphill, input, output, goal, 1.0);
      });
    EXPECT_TRUE(result) << printed.second;
    return printed.first;
  };
  // Each part alone; their triangles and counts, one after the other, are what the whole run
  // must give.
  vtkNew<vtkPoints> expectedPoints;
  expectedPoints->SetDataTypeToDouble();
  TestSupport::TriangleList expectedTriangles;
  std::map<std::string, std::pair<long long, long long>> expectedCounts;
  for (vtkPolyData* part : parts)
  {
    vtkNew<vtkPolyData> alone;
    const std::string text = remesh(part, alone);
    ASSERT_GT(alone->GetNumberOfPolys(), 0);
    const vtkIdType offset = expectedPoints->GetNumberOfPoints();
    for (vtkIdType id = 0; id < alone->GetNumberOfPoints(); ++id)
    {
      expectedPoints->InsertNextPoint(alone->GetPoint(id));
    }
    for (std::array<long long, 3> triangle : TestSupport::TrianglesOf(alone))
    {
      for (long long& corner : triangle)
      {
        corner += offset;
      }
      expectedTriangles.push_back(triangle);
    }
    for (const auto& entry : IterationCounts(text))
    {
      expectedCounts[entry.first].first += entry.second.first;
      expectedCounts[entry.first].second += entry.second.second;
    }
  }
  ASSERT_EQ(expectedCounts.size(), 4u);
  EXPECT_GT(expectedCounts["Split"].first, 0);
  EXPECT_GT(expectedCounts["Collapse"].first, 0);
  EXPECT_GT(expectedCounts["BoundSmooth"].first, 0);

  std::vector<std::string> texts;
  for (int threads : { 1, 3 })
  {
    SCOPED_TRACE(threads);
    SetNumberOfThreads(threads);
    CMultiTimer::Instance().Reset();
    vtkNew<vtkPolyData> output;
    const std::string text = remesh(together, output);
    SetNumberOfThreads(0);
    texts.push_back(text);
    // The parts' step times are added up per iteration: one measurement per iteration.
    for (const char* step : { "CollapseShortEdges", "TangentialRelaxation", "ProjectToSurface" })
    {
      CMultiTimer::Record record;
      ASSERT_TRUE(CMultiTimer::Instance().GetRecord(step, record)) << step;
      EXPECT_EQ(record.Measurements, CQuillRemeshing::NumberOfIterations) << step;
    }

    ASSERT_EQ(output->GetNumberOfPoints(), expectedPoints->GetNumberOfPoints());
    int differentPoints = 0;
    for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
    {
      double expected[3];
      double found[3];
      expectedPoints->GetPoint(i, expected);
      output->GetPoint(i, found);
      differentPoints +=
        expected[0] != found[0] || expected[1] != found[1] || expected[2] != found[2];
    }
    EXPECT_EQ(differentPoints, 0);
    EXPECT_EQ(TestSupport::TrianglesOf(output), expectedTriangles);
    // Every count in the iteration lines is the sum of the parts' counts.
    EXPECT_EQ(IterationCounts(text), expectedCounts);
  }
  CMultiTimer::Instance().Reset();
  // The progress line is shown only while a run takes more than its reporting interval, so it
  // depends on the machine's speed (a sanitizer build shows it); the rest of the text may not.
  const std::regex progressLine("(\r[^\r\n]*)+\n");
  EXPECT_EQ(
    std::regex_replace(texts[0], progressLine, ""), std::regex_replace(texts[1], progressLine, ""))
    << "the printed text does not depend on the threads";
}

namespace
{
// Minimum-angle figures of a triangle surface: the mean (degrees) and the share under 20°.
std::pair<double, double> MinimumAngleFigures(vtkPolyData* surface)
{
  const std::vector<double> angles = TestSupport::SortedMinimumAngles(surface);
  if (angles.empty())
  {
    return { 0.0, 1.0 };
  }
  const double mean = std::accumulate(angles.begin(), angles.end(), 0.0) / angles.size();
  const double under20 =
    static_cast<double>(std::lower_bound(angles.begin(), angles.end(), 20.0) - angles.begin()) /
    angles.size();
  return { mean, under20 };
}

// The boundary edges of a triangle surface as pairs of corner positions (ordered), so that
// borders of surfaces with different point numbering can be compared.
std::set<std::array<double, 6>> BoundaryEdgePositions(vtkPolyData* surface)
{
  std::map<std::pair<long long, long long>, int> uses;
  for (const auto& triangle : TestSupport::TrianglesOf(surface))
  {
    for (int k = 0; k < 3; ++k)
    {
      const long long a = triangle[k];
      const long long b = triangle[(k + 1) % 3];
      ++uses[{ std::min(a, b), std::max(a, b) }];
    }
  }
  std::set<std::array<double, 6>> edges;
  for (const auto& entry : uses)
  {
    if (entry.second != 1)
    {
      continue;
    }
    double a[3];
    double b[3];
    surface->GetPoint(entry.first.first, a);
    surface->GetPoint(entry.first.second, b);
    if (std::lexicographical_compare(b, b + 3, a, a + 3))
    {
      std::swap(a, b);
    }
    edges.insert({ a[0], a[1], a[2], b[0], b[1], b[2] });
  }
  return edges;
}

bool SameBits(vtkPolyData* a, vtkPolyData* b)
{
  if (a->GetNumberOfPoints() != b->GetNumberOfPoints() ||
      TestSupport::TrianglesOf(a) != TestSupport::TrianglesOf(b))
  {
    return false;
  }
  for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i)
  {
    double p[3];
    double q[3];
    a->GetPoint(i, p);
    b->GetPoint(i, q);
    if (std::memcmp(p, q, sizeof p) != 0)
    {
      return false;
    }
  }
  return true;
}
}

TEST(QuillCells, SphereRemeshedInCellsIsTheSameOnAnyThreadsAndShowsNoSeams)
{
  // A marching-cubes sphere of radius 1 (about 9,000 triangles) remeshed at goal 0.05, once as
  // one mesh and once in cells of 1,500 faces, projecting through a sampled distance volume
  // (each cell with its own copy of the lookup). The cells' result must be bitwise the same on
  // 1, 2 and 3 threads, closed, on the sphere, and as good as the whole mesh's: seams that were
  // not remeshed away would show as slivers and raw edges.
  const double radius = 1.0;
  vtkSmartPointer<vtkPolyData> input = TestSupport::MakeMarchingCubesSphere(40, radius);
  vtkSmartPointer<vtkImageData> field = TestSupport::MakeSphereDistanceField(61, 1.5, radius);
  vtkNew<vtkImplicitVolume> volume;
  volume->SetVolume(field);
  constexpr double goal = 0.05;

  auto remesh = [&](std::uint64_t facesPerCell, int threads, vtkPolyData* output)
  {
    SetNumberOfThreads(threads);
    CQuillRemeshing remesher;
    remesher.SetFacesPerCell(facesPerCell);
    bool result = false;
    const auto printed = Captured(
      [&]
      {
        result =
          remesher.RemeshUniform(volume, GradientDirection::Downhill, input, output, goal, 1.0);
      });
    SetNumberOfThreads(0);
    EXPECT_TRUE(result) << printed.second;
    return printed.first;
  };

  vtkNew<vtkPolyData> whole;
  const std::string wholeText = remesh(CQuillRemeshing::DefaultFacesPerCell, 1, whole);
  EXPECT_EQ(wholeText.find("cells with fixed borders"), std::string::npos);

  std::vector<vtkSmartPointer<vtkPolyData>> inCells;
  for (int threads : { 1, 2, 3 })
  {
    SCOPED_TRACE(threads);
    auto output = vtkSmartPointer<vtkPolyData>::New();
    const std::string text = remesh(1500, threads, output);
    EXPECT_NE(text.find("cells with fixed borders"), std::string::npos) << text;
    EXPECT_NE(text.find("Remeshing the seams: "), std::string::npos) << text;
    inCells.push_back(output);
  }
  EXPECT_TRUE(SameBits(inCells[0], inCells[1])) << "1 and 2 threads differ";
  EXPECT_TRUE(SameBits(inCells[0], inCells[2])) << "1 and 3 threads differ";

  vtkPolyData* cells = inCells[0];
  const TestSupport::TriangleList triangles = TestSupport::TrianglesOf(cells);
  EXPECT_TRUE(TestSupport::IsClosedAndConsistentlyOriented(triangles));
  EXPECT_EQ(TestSupport::CountNonManifoldEdges(triangles), 0);
  EXPECT_EQ(TestSupport::EulerCharacteristic(triangles), 2);
  // Every vertex on the sphere within the projection's own tolerance (a tenth of the goal, in
  // distance units) plus the trilinear interpolation error of the volume, at most 3 h^2 / (8 r)
  // for a distance field of curvature 1 / r sampled at spacing h.
  const double spacing = 3.0 / 60.0;
  double farthest = 0.0;
  for (vtkIdType i = 0; i < cells->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cells->GetPoint(i, p);
    farthest = std::max(farthest, std::abs(Radius(p) - radius));
  }
  EXPECT_LT(farthest, 0.1 * goal + 3.0 * spacing * spacing / (8.0 * radius));

  // Triangle quality of the cells' result: mean minimum angle at least 45°, under 1 % of the
  // triangles below 20°, and no worse than the whole mesh's beyond one and a half degrees (the
  // cells' borders differ from the whole mesh's order of edits) and half a percent.
  const auto cellFigures = MinimumAngleFigures(cells);
  const auto wholeFigures = MinimumAngleFigures(whole);
  EXPECT_GE(cellFigures.first, 45.0);
  EXPECT_LT(cellFigures.second, 0.01);
  EXPECT_GT(cellFigures.first, wholeFigures.first - 1.5);
  EXPECT_LT(cellFigures.second, wholeFigures.second + 0.005);
  // The edge lengths near the goal as much as in the whole mesh.
  const TestSupport::EdgeLengthSummary cellEdges =
    TestSupport::SummariseEdgeLengths(cells, 0.5 * goal, 2.0 * goal);
  const TestSupport::EdgeLengthSummary wholeEdges =
    TestSupport::SummariseEdgeLengths(whole, 0.5 * goal, 2.0 * goal);
  EXPECT_GT(cellEdges.ShareInRange, wholeEdges.ShareInRange - 0.01);
}

TEST(QuillCells, KeepingTheBoundaryLeavesItsVerticesAndEdgesExactly)
{
  // An open flat square in z = 0, its rim of 4 x 40 edges of length 0.05, remeshed at a goal of
  // 0.12 on the plane z = 0: the plain form would collapse and smooth the rim; keeping the
  // boundary leaves every rim edge as it was, bit for bit, and remeshes the inside. Run as one
  // mesh and in cells (where the cells' own borders must not leave a trace either).
  vtkSmartPointer<vtkPolyData> input = TestSupport::MakeSquarePatch(40, 1.0);
  vtkNew<vtkPlane> plane;
  plane->SetOrigin(0.0, 0.0, 0.0);
  plane->SetNormal(0.0, 0.0, 1.0);
  constexpr double goal = 0.12;
  const std::set<std::array<double, 6>> rim = BoundaryEdgePositions(input);
  ASSERT_EQ(rim.size(), 160u);

  struct Case
  {
    const char* Name;
    std::uint64_t FacesPerCell;
  };
  for (const Case& c :
    { Case{ "one mesh", CQuillRemeshing::DefaultFacesPerCell }, Case{ "cells", 800 } })
  {
    SCOPED_TRACE(c.Name);
    CQuillRemeshing remesher;
    remesher.SetFacesPerCell(c.FacesPerCell);
    vtkNew<vtkPolyData> output;
    bool result = false;
    const auto printed = Captured(
      [&]
      {
        result = remesher.RemeshKeepingBoundary(
          plane, GradientDirection::Uphill, input, output, goal, 1.0);
      });
    ASSERT_TRUE(result) << printed.second;
    EXPECT_EQ(BoundaryEdgePositions(output), rim);
    const TestSupport::TriangleList triangles = TestSupport::TrianglesOf(output);
    EXPECT_EQ(TestSupport::CountNonManifoldEdges(triangles), 0);
    EXPECT_TRUE(TestSupport::IsConsistentlyOriented(triangles));
    // A disc: one boundary loop, no holes.
    EXPECT_EQ(TestSupport::EulerCharacteristic(triangles), 1);
    for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
    {
      EXPECT_EQ(output->GetPoint(i)[2], 0.0);
    }
    // The inside was remeshed: fewer triangles than the 3,200 of the input.
    EXPECT_LT(output->GetNumberOfPolys(), 2000);
    EXPECT_GE(MinimumAngleFigures(output).first, 40.0);
  }
}

}
