// Whole runs of the executable checked for where the written surface lies and which way it
// faces: iso-values, unsigned fields, the input types that do or do not carry normals, and
// scans far from the origin.

#include "io/GeometryFiles.h"
#include "support/ExtractionSupport.h"
#include "support/TestSupport.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkMath.h>
#include <vtkMetaImageWriter.h>
#include <vtkPlatonicSolidSource.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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
  vtkSmartPointer<vtkPolyData> data;
  data.TakeReference(ReadGeometry(name));
  return data;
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
  EXPECT_NEAR(total / count, 0.2, 0.05);
}
