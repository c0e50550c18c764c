// Whole runs of the executable checked for where the written surface lies and which way it
// faces: iso-values, unsigned fields, the input types that do or do not carry normals, and
// scans far from the origin.

#include "common/FileNames.h"
#include "io/GeometryFiles.h"
#include "support/ExtractionSupport.h"
#include "support/TestSupport.h"
#include "vtkExtensionLib/vtkPolyDataDifference.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkExtractVOI.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkImageShiftScale.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkMath.h>
#include <vtkMetaImageReader.h>
#include <vtkMetaImageWriter.h>
#include <vtkNIFTIImageWriter.h>
#include <vtkPlatonicSolidSource.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::ProcessResult;
using TestSupport::RunTessela;
using TestSupport::TemporaryDirectory;

namespace
{
constexpr double UnitRadius = 1.0;
constexpr double UnitNoise = 0.005; // half a percent of the radius
constexpr int SpherePoints = 20000;

vtkSmartPointer<vtkPolyData> Read(const std::string& name)
{
  return ReadGeometry(name);
}

double MeanEdgeLength(vtkPolyData* surface)
{
  double total = 0.0;
  int count = 0;
  vtkNew<vtkIdList> cell;
  for (surface->GetPolys()->InitTraversal(); surface->GetPolys()->GetNextCell(cell);)
  {
    for (int k = 0; k < 3; ++k)
    {
      double a[3];
      double b[3];
      surface->GetPoint(cell->GetId(k), a);
      surface->GetPoint(cell->GetId((k + 1) % 3), b);
      total += std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
      ++count;
    }
  }
  return count > 0 ? total / count : 0.0;
}

// The number printed after `key` on standard output, NaN when it is absent.
double NumberAfter(const std::string& text, const std::string& key)
{
  const std::size_t at = text.find(key);
  if (at == std::string::npos)
  {
    return std::nan("");
  }
  return std::stod(text.substr(at + key.size()));
}

double MeanDistanceFromOrigin(vtkPolyData* surface)
{
  double total = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    total += vtkMath::Norm(surface->GetPoint(i));
  }
  return total / surface->GetNumberOfPoints();
}
}

namespace
{
// Signed volume enclosed by the polygons, measured from center: positive when they face away
// from it.
double SignedVolume(vtkPolyData* surface, const double center[3])
{
  double sum = 0.0;
  vtkNew<vtkIdList> cell;
  for (surface->GetPolys()->InitTraversal(); surface->GetPolys()->GetNextCell(cell);)
  {
    double corners[3][3];
    for (int k = 0; k < 3; ++k)
    {
      surface->GetPoint(cell->GetId(k), corners[k]);
      vtkMath::Subtract(corners[k], center, corners[k]);
    }
    sum += vtkMath::Determinant3x3(corners[0], corners[1], corners[2]);
  }
  return sum / 6.0;
}

// The mean, over the points, of the cosine between the point normal and the direction away
// from point.
double MeanNormalAwayFrom(vtkPolyData* surface, const double point[3])
{
  vtkDataArray* normals = surface->GetPointData()->GetNormals();
  if (!normals)
  {
    return std::nan("");
  }
  double total = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    double n[3];
    surface->GetPoint(i, p);
    vtkMath::Subtract(p, point, p);
    normals->GetTuple(i, n);
    total += vtkMath::Dot(p, n) / (vtkMath::Norm(p) * vtkMath::Norm(n));
  }
  return total / surface->GetNumberOfPoints();
}

const double Origin[3] = { 0.0, 0.0, 0.0 };
}

TEST(SurfaceOutputs, ClosedSurfacesEnclosePositiveVolume)
{
  TemporaryDirectory folder;
  // Half the usual points: the sign of the volume needs no fine grid.
  constexpr int points = SpherePoints / 2;
  auto outward = TestSupport::MakeSphereCloud(points, UnitRadius, UnitNoise, 9, true);
  vtkNew<vtkPolyData> inward;
  inward->DeepCopy(outward);
  vtkDataArray* normals = inward->GetPointData()->GetNormals();
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      normals->SetComponent(i, k, -normals->GetComponent(i, k));
    }
  }
  ASSERT_TRUE(WriteGeometry(
    folder.File("plain.ply"), TestSupport::MakeSphereCloud(points, UnitRadius, UnitNoise, 9)));
  ASSERT_TRUE(WriteGeometry(folder.File("outward.vtp"), outward));
  ASSERT_TRUE(WriteGeometry(folder.File("inward.vtp"), inward));

  struct Case
  {
    const char* Name;
    const char* Input;
    const char* Type;
  };
  for (const Case& c :
    { Case{ "type 0", "plain.ply", "0" }, Case{ "type 2, outward normals", "outward.vtp", "2" },
      Case{ "type 2, inward normals", "inward.vtp", "2" } })
  {
    SCOPED_TRACE(c.Name);
    const std::string output = folder.File(std::string("out") + c.Type + c.Input + ".vtk");
    const ProcessResult run =
      RunTessela({ "-i", folder.File(c.Input), "-o", output, "-t", c.Type, "-f" }, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    for (const std::string& name : { output, StripExtension(output) + "_FullSurface.vtk" })
    {
      SCOPED_TRACE(name);
      auto surface = Read(name);
      ASSERT_NE(surface, nullptr);
      // 4/3 pi for the unit sphere; the reconstruction sits within half a percent of the radius.
      EXPECT_NEAR(SignedVolume(surface, Origin), 4.0 / 3.0 * vtkMath::Pi(), 0.1);
      // The written point normals agree with the winding.
      EXPECT_GT(MeanNormalAwayFrom(surface, Origin), 0.99);
    }
  }
}

TEST(SurfaceOutputs, OpenSurfacesFaceOutside)
{
  TemporaryDirectory folder;
  // A single view of a sphere of radius 10: the cap within 60 degrees of the pole.
  constexpr double capRadius = 10.0;
  const std::string input = folder.File("cap.ply");
  ASSERT_TRUE(
    WriteGeometry(input, TestSupport::MakeSphericalCapCloud(3000, capRadius, M_PI / 3.0, 0.05, 4)));
  const std::string inside = folder.File("inside.txt");
  TestSupport::WriteTextFile(inside, "0 0 0\n");
  const std::string above = folder.File("above.txt");
  TestSupport::WriteTextFile(above, "0 0 40\n");

  struct Case
  {
    const char* Name;
    const char* Type;
    std::string Camera;
    bool FacingAwayFromCentre;
  };
  // Without normals the outside is the convex side, away from the centre of curvature. A
  // camera decides by itself: at the centre of curvature (a scan of the inside of a bowl) the
  // surface faces it, whatever the type.
  const Case cases[] = {
    { "type 0", "0", "", true },
    { "type 0, camera at the centre", "0", inside, false },
    { "type 1, camera at the centre", "1", inside, false },
    { "type 1, camera above", "1", above, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::string output = folder.File("cap_surface.vtk");
    std::vector<std::string> arguments = { "-i", input, "-o", output, "-t", c.Type, "-s", "500000",
      "-S", "4", "-g" };
    if (!c.Camera.empty())
    {
      arguments.insert(arguments.end(), { "-v", c.Camera });
    }
    const ProcessResult run = RunTessela(arguments, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    for (const std::string& name : { output, folder.File("cap_surface_AgressiveCrop.vtk") })
    {
      SCOPED_TRACE(name);
      auto surface = Read(name);
      ASSERT_NE(surface, nullptr);
      ASSERT_GT(surface->GetNumberOfPolys(), 100);
      // All of it: the cap is a single piece.
      const double away = TestSupport::ShareOfAreaFacing(surface, Origin, false);
      EXPECT_NEAR(away, c.FacingAwayFromCentre ? 1.0 : 0.0, 0.01);
      EXPECT_GT((c.FacingAwayFromCentre ? 1.0 : -1.0) * MeanNormalAwayFrom(surface, Origin), 0.9);
    }
  }
}

TEST(SurfaceOutputs, DistanceFieldRunFacesThePositiveSide)
{
  TemporaryDirectory folder;
  // The signed distance of the unit sphere (positive outside), over the whole sphere and over
  // its upper half only, where the surface is an open bowl cut by the volume's bottom; and the
  // negated field of the half, which calls the inside of the bowl positive.
  struct Case
  {
    const char* Name;
    bool UpperHalfOnly;
    double Sign;
  };
  for (const Case& c : { Case{ "whole sphere", false, 1.0 }, Case{ "upper half", true, 1.0 },
         Case{ "upper half, negated field", true, -1.0 } })
  {
    SCOPED_TRACE(c.Name);
    vtkSmartPointer<vtkImageData> field = TestSupport::MakeSphereDistanceField(31, 1.5, UnitRadius);
    vtkSmartPointer<vtkImageData> volume = field;
    if (c.UpperHalfOnly)
    {
      vtkNew<vtkExtractVOI> half;
      half->SetInputData(field);
      half->SetVOI(0, 30, 0, 30, 16, 30);
      half->Update();
      volume = half->GetOutput();
    }
    vtkNew<vtkImageShiftScale> scale;
    scale->SetInputData(volume);
    scale->SetScale(c.Sign);
    scale->SetOutputScalarTypeToDouble();
    scale->Update();
    const std::string name = folder.File("field.mhd");
    vtkNew<vtkMetaImageWriter> writer;
    writer->SetInputData(scale->GetOutput());
    writer->SetFileName(name.c_str());
    writer->Write();
    const std::string output = folder.File("mesh.vtk");
    const ProcessResult run = RunTessela({ "-i", name, "-o", output }, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    auto surface = Read(output);
    ASSERT_NE(surface, nullptr);
    ASSERT_GT(surface->GetNumberOfPolys(), 100);
    // A closed piece encloses positive volume whatever the field's sign; the open bowl faces
    // where the field grows.
    const bool away = !c.UpperHalfOnly || c.Sign > 0.0;
    EXPECT_NEAR(TestSupport::ShareOfAreaFacing(surface, Origin, false), away ? 1.0 : 0.0, 0.01);
    if (!c.UpperHalfOnly)
    {
      // Within 5 %: the vertices stop within a tenth of the edge length (here about 0.1) of the
      // level, and the chords of the coarse triangles cut a little more off.
      EXPECT_NEAR(SignedVolume(surface, Origin), 4.0 / 3.0 * vtkMath::Pi(), 0.2);
    }
  }
}

TEST(SurfaceOutputs, IsoValueMovesTheWrittenSurface)
{
  TemporaryDirectory folder;
  const std::string input = folder.File("sphere.ply");
  ASSERT_TRUE(
    WriteGeometry(input, TestSupport::MakeSphereCloud(SpherePoints, UnitRadius, UnitNoise, 5)));
  const std::string output = folder.File("grown.vtk");
  const ProcessResult run = RunTessela({ "-i", input, "-o", output, "-I", "0.05" }, folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  EXPECT_NE(
    run.StandardOutput.find("Iso-value 0.05 set from input parameter\n"), std::string::npos);
  auto surface = Read(output);
  ASSERT_NE(surface, nullptr);
  ASSERT_GT(surface->GetNumberOfPolys(), 1000);
  // The level 0.05 of the distance to the unit sphere: radius 1.05. Half a hundredth covers the
  // noise (0.005) and the slight shrinking of the smoothed field (under 0.004 here).
  EXPECT_NEAR(MeanDistanceFromOrigin(surface), 1.05, 0.005);
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    ASSERT_NEAR(vtkMath::Norm(surface->GetPoint(i)), 1.05, 0.02) << "vertex " << i;
  }
}

TEST(SurfaceOutputs, UnsignedFieldGivesTwoSheetsOneVoxelFromTheData)
{
  TemporaryDirectory folder;
  const std::string input = folder.File("sphere.ply");
  ASSERT_TRUE(
    WriteGeometry(input, TestSupport::MakeSphereCloud(SpherePoints, UnitRadius, UnitNoise, 6)));
  const std::string output = folder.File("sheets.vtk");
  const ProcessResult run = RunTessela({ "-i", input, "-o", output, "-u" }, folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  const double h = NumberAfter(run.StandardOutput, "Estimated iso-value ");
  ASSERT_GT(h, 0.0) << run.StandardOutput;
  auto surface = Read(output);
  ASSERT_NE(surface, nullptr);
  ASSERT_GT(surface->GetNumberOfPolys(), 1000);

  // Every vertex near one of the spheres of radius 1 - h and 1 + h, each sheet's mean radius
  // within 0.15 h of it. The field is the median distance to the five nearest points of noisy
  // data, smoothed across the kink at the data, so it exceeds the true distance a little and its
  // level h lies slightly nearer the data: measured at 1 - 0.93 h and 1 + 0.86 h.
  double inner = 0.0;
  double outer = 0.0;
  int innerCount = 0;
  int outerCount = 0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    const double r = vtkMath::Norm(surface->GetPoint(i));
    ASSERT_LT(std::min(std::fabs(r - (1.0 - h)), std::fabs(r - (1.0 + h))), 0.25 * h)
      << "vertex " << i << " at radius " << r;
    (r < 1.0 ? inner : outer) += r;
    (r < 1.0 ? innerCount : outerCount) += 1;
  }
  ASSERT_GT(innerCount, 100);
  ASSERT_GT(outerCount, 100);
  EXPECT_NEAR(inner / innerCount, 1.0 - h, 0.15 * h);
  EXPECT_NEAR(outer / outerCount, 1.0 + h, 0.15 * h);
  // The sheets bound the shell between them: the outer one faces away from the data, the inner
  // one into the cavity, so the surface encloses the shell's volume.
  const double ri = inner / innerCount;
  const double ro = outer / outerCount;
  const double shell = 4.0 / 3.0 * vtkMath::Pi() * (ro * ro * ro - ri * ri * ri);
  EXPECT_NEAR(SignedVolume(surface, Origin), shell, 0.05 * shell);
}

TEST(SurfaceOutputs, UnsignedRunsNeedNoNormals)
{
  TemporaryDirectory folder;
  // A cloud and a triangulated sphere, neither with normals: the unsigned distance reads only
  // the points (types 2 and 4) or the triangles (type 5).
  const std::string cloud = folder.File("cloud.vtp");
  ASSERT_TRUE(WriteGeometry(cloud, TestSupport::MakeSphereCloud(5000, UnitRadius, 0.0, 8)));
  // An icosahedron subdivided four times, its vertices pushed onto the sphere: even triangles.
  vtkNew<vtkPlatonicSolidSource> icosahedron;
  icosahedron->SetSolidTypeToIcosahedron();
  vtkNew<vtkLinearSubdivisionFilter> subdivision;
  subdivision->SetInputConnection(icosahedron->GetOutputPort());
  subdivision->SetNumberOfSubdivisions(4);
  subdivision->Update();
  vtkNew<vtkPolyData> mesh;
  mesh->DeepCopy(subdivision->GetOutput());
  mesh->GetPointData()->Initialize();
  mesh->GetCellData()->Initialize();
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    double p[3];
    mesh->GetPoint(i, p);
    vtkMath::MultiplyScalar(p, UnitRadius / vtkMath::Norm(p));
    mesh->GetPoints()->SetPoint(i, p);
  }
  const std::string meshName = folder.File("mesh.vtp");
  ASSERT_TRUE(WriteGeometry(meshName, mesh));

  struct Case
  {
    const char* Type;
    std::string Input;
  };
  for (const Case& c : { Case{ "2", cloud }, Case{ "4", meshName }, Case{ "5", meshName } })
  {
    SCOPED_TRACE(std::string("type ") + c.Type);
    const std::string output = folder.File(std::string("out") + c.Type + ".vtk");
    const ProcessResult run =
      RunTessela({ "-i", c.Input, "-o", output, "-u", "-t", c.Type }, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    const double h = NumberAfter(run.StandardOutput, "Estimated iso-value ");
    auto surface = Read(output);
    ASSERT_NE(surface, nullptr);
    ASSERT_GT(surface->GetNumberOfPolys(), 100);
    // Both sheets within a third of a voxel of 1 ± h: the data lie exactly on the sphere, and
    // the distance to the mesh vertices (type 4) exceeds the distance to the sphere by at most
    // a tenth of h between the vertices.
    for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
    {
      const double r = vtkMath::Norm(surface->GetPoint(i));
      ASSERT_LT(std::min(std::fabs(r - (1.0 - h)), std::fabs(r - (1.0 + h))), h / 3.0)
        << "vertex " << i;
    }
  }
}

TEST(SurfaceOutputs, UnsignedFieldRunUsesTheAnnouncedEdgeLength)
{
  TemporaryDirectory folder;
  // |d| of the unit sphere on 41³ voxels of 0.075 over [-1.5, 1.5]³.
  const std::string field = folder.File("unsigned.mhd");
  vtkSmartPointer<vtkImageData> distances =
    TestSupport::MakeSphereDistanceField(41, 1.5, UnitRadius, false);
  vtkNew<vtkMetaImageWriter> writer;
  writer->SetInputData(distances);
  writer->SetFileName(field.c_str());
  writer->Write();
  const std::string output = folder.File("sheets.vtk");
  const ProcessResult run =
    RunTessela({ "-i", field, "-o", output, "-u", "-E", "0.2" }, folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  EXPECT_NE(run.StandardOutput.find("Meshing iso-level 0.075 with target edge length 0.2\n"),
    std::string::npos)
    << run.StandardOutput;
  auto surface = Read(output);
  ASSERT_NE(surface, nullptr);
  ASSERT_GT(surface->GetNumberOfPolys(), 100);
  // The remesher keeps edges between 0.8 and 4/3 of its goal; the mean lies well inside.
  EXPECT_NEAR(MeanEdgeLength(surface), 0.2, 0.05);
}

namespace
{
struct SurfaceTopology
{
  int Pieces = 0;
  int Boundary = 0;
  int NonManifold = 0;
  int Euler = 0;
};

SurfaceTopology TopologyOf(vtkPolyData* surface)
{
  const TestSupport::TriangleList triangles = TestSupport::TrianglesOf(surface);
  SurfaceTopology topology;
  topology.Boundary = TestSupport::CountBoundaryEdges(triangles);
  topology.NonManifold = TestSupport::CountNonManifoldEdges(triangles);
  topology.Euler = TestSupport::EulerCharacteristic(triangles);
  vtkNew<vtkPolyDataConnectivityFilter> connectivity;
  connectivity->SetInputData(surface);
  connectivity->SetExtractionModeToAllRegions();
  connectivity->Update();
  topology.Pieces = connectivity->GetNumberOfExtractedRegions();
  return topology;
}

struct Distances
{
  double Mean = 0.0;
  double RootMeanSquare = 0.0;
  double Largest = 0.0;
};

// Distances from the points of data to the surface.
Distances DistancesToSurface(vtkPolyData* data, vtkPolyData* surface)
{
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(0, data);
  difference->SetInputData(1, surface);
  difference->Update();
  vtkDataArray* values = difference->GetOutput()->GetPointData()->GetScalars();
  Distances distances;
  for (vtkIdType i = 0; i < values->GetNumberOfTuples(); ++i)
  {
    const double d = values->GetTuple1(i);
    distances.Mean += d;
    distances.RootMeanSquare += d * d;
    distances.Largest = std::max(distances.Largest, d);
  }
  distances.Mean /= values->GetNumberOfTuples();
  distances.RootMeanSquare = std::sqrt(distances.RootMeanSquare / values->GetNumberOfTuples());
  return distances;
}

vtkSmartPointer<vtkPolyData> Translated(vtkPolyData* data, const double shift[3])
{
  auto moved = vtkSmartPointer<vtkPolyData>::New();
  moved->DeepCopy(data);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    double p[3];
    data->GetPoint(i, p);
    vtkMath::Add(p, shift, p);
    points->InsertNextPoint(p);
  }
  moved->SetPoints(points);
  return moved;
}
}

TEST(SurfaceOutputs, ScansFarFromTheOriginGiveTheSameSurface)
{
  TemporaryDirectory folder;
  // A noisy torus (tube radius 0.4 around a circle of radius 1), once around the origin and
  // once moved by a million units, both stored in double precision.
  const double far[3] = { 1.0e6, -2.0e6, 5.0e5 };
  const double back[3] = { -far[0], -far[1], -far[2] };
  auto near = TestSupport::MakeTorusCloud(SpherePoints / 2, 1.0, 0.4, 0.004, 12);
  auto moved = Translated(near, far);
  ASSERT_TRUE(WriteGeometry(folder.File("near.vtp"), near));
  ASSERT_TRUE(WriteGeometry(folder.File("far.vtp"), moved));

  std::vector<vtkSmartPointer<vtkPolyData>> surfaces;
  for (const char* name : { "near", "far" })
  {
    SCOPED_TRACE(name);
    const std::string output = folder.File(std::string(name) + "_surface.vtp");
    const ProcessResult run = RunTessela(
      { "-i", folder.File(std::string(name) + ".vtp"), "-o", output, "-F" }, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    auto surface = Read(output);
    ASSERT_NE(surface, nullptr);
    ASSERT_GT(surface->GetNumberOfPolys(), 1000);
    // The written coordinates keep the input's precision.
    EXPECT_EQ(surface->GetPoints()->GetDataType(), VTK_DOUBLE);
    surfaces.push_back(surface);
  }
  auto farSurface = Translated(surfaces[1], back);

  // The distance field is written where the data are: the same grid, moved by the offset.
  vtkSmartPointer<vtkImageData> fields[2];
  for (int k = 0; k < 2; ++k)
  {
    vtkNew<vtkMetaImageReader> reader;
    reader->SetFileName(
      folder.File(k == 0 ? "near_surface_DistanceField.mhd" : "far_surface_DistanceField.mhd")
        .c_str());
    reader->Update();
    fields[k] = reader->GetOutput();
  }
  EXPECT_EQ(fields[0]->GetNumberOfPoints(), fields[1]->GetNumberOfPoints());
  for (int axis = 0; axis < 3; ++axis)
  {
    // Rounding of coordinates near 2e6 is about 5e-10.
    EXPECT_NEAR(fields[1]->GetOrigin()[axis] - fields[0]->GetOrigin()[axis], far[axis], 1e-6);
  }

  // One closed torus each: genus 1, no boundary, manifold.
  for (vtkPolyData* surface : { surfaces[0].Get(), farSurface.Get() })
  {
    const SurfaceTopology topology = TopologyOf(surface);
    EXPECT_EQ(topology.Pieces, 1);
    EXPECT_EQ(topology.Boundary, 0);
    EXPECT_EQ(topology.NonManifold, 0);
    EXPECT_EQ(topology.Euler, 0);
    // Facing outwards: the torus's volume 2 pi² R r² = 3.16, within the noise's share.
    EXPECT_NEAR(SignedVolume(surface, Origin), 2.0 * vtkMath::Pi() * vtkMath::Pi() * 0.16, 0.1);
  }
  // The same distances to the data, within 1 %.
  const Distances nearDistances = DistancesToSurface(near, surfaces[0]);
  const Distances farDistances = DistancesToSurface(near, farSurface);
  EXPECT_NEAR(farDistances.Mean, nearDistances.Mean, 0.01 * nearDistances.Mean);
  EXPECT_NEAR(
    farDistances.RootMeanSquare, nearDistances.RootMeanSquare, 0.01 * nearDistances.RootMeanSquare);
  // And the same place. Rounding the far coordinates (1e-10 at this distance) is enough to change
  // single remeshing decisions, so the vertices differ; but both surfaces lie on one level set,
  // each vertex within the projection's tolerance (a tenth of the edge length) of it, plus the
  // sag of the other's chords: measured 0.015 edge lengths apart on average, 0.09 at most.
  const double edge = MeanEdgeLength(surfaces[0]);
  const Distances apart = DistancesToSurface(farSurface, surfaces[0]);
  EXPECT_LT(apart.Mean, 0.03 * edge);
  EXPECT_LT(apart.Largest, 0.25 * edge);
}

TEST(SurfaceOutputs, NIfTIFieldsAreMeshedWhereTheyLie)
{
  TemporaryDirectory folder;
  // The signed distance of a unit sphere around (10, 20, 30), on a grid of spacing 0.1 that
  // starts 1.5 below the centre, stored both ways.
  const double center[3] = { 10.0, 20.0, 30.0 };
  vtkSmartPointer<vtkImageData> field = TestSupport::MakeSphereDistanceField(31, 1.5, UnitRadius);
  field->SetOrigin(center[0] - 1.5, center[1] - 1.5, center[2] - 1.5);
  vtkNew<vtkNIFTIImageWriter> nifti;
  nifti->SetInputData(field);
  nifti->SetFileName(folder.File("field.nii").c_str());
  nifti->Write();
  vtkNew<vtkMetaImageWriter> meta;
  meta->SetInputData(field);
  meta->SetFileName(folder.File("field.mhd").c_str());
  meta->Write();

  for (const char* name : { "field.nii", "field.mhd" })
  {
    SCOPED_TRACE(name);
    const std::string output = folder.File(std::string(name) + ".vtk");
    const ProcessResult run = RunTessela({ "-i", folder.File(name), "-o", output }, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    auto surface = Read(output);
    ASSERT_NE(surface, nullptr);
    ASSERT_GT(surface->GetNumberOfPolys(), 100);
    // On the sphere within a fifth of a voxel (trilinear interpolation of the sampled distance
    // and the projection's tolerance), and facing outwards.
    for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
    {
      ASSERT_LT(TestSupport::DistanceToSphere(surface->GetPoint(i), UnitRadius, center), 0.02)
        << "vertex " << i;
    }
    EXPECT_NEAR(SignedVolume(surface, center), 4.0 / 3.0 * vtkMath::Pi(), 0.2);
  }
}

}
