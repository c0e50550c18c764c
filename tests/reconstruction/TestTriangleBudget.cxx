// The triangle budget: the estimate of how many triangles a target edge length asks for over the
// data's box, and the refusal, before the field is computed, of runs whose target the mesh
// kernel cannot hold.

#include "reconstruction/TriangleBudget.h"

#include "io/GeometryFiles.h"
#include "remesh/CQuillRemeshing.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkMetaImageWriter.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tessela
{

namespace
{
const double EquilateralArea = std::sqrt(3.0) / 4.0;

// A signed distance field of a sphere of the given radius around the origin, positive outside,
// on a cube of (2 half + 1)^3 samples with the given spacing, written as a MetaImage.
void WriteSphereField(const std::string& fileName, double radius, int half, double spacing)
{
  vtkNew<vtkImageData> field;
  field->SetDimensions(2 * half + 1, 2 * half + 1, 2 * half + 1);
  field->SetSpacing(spacing, spacing, spacing);
  field->SetOrigin(-half * spacing, -half * spacing, -half * spacing);
  vtkNew<vtkFloatArray> distances;
  distances->SetName("Distances");
  distances->SetNumberOfTuples(field->GetNumberOfPoints());
  for (vtkIdType id = 0; id < field->GetNumberOfPoints(); ++id)
  {
    double p[3];
    field->GetPoint(id, p);
    distances->SetValue(
      id, static_cast<float>(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - radius));
  }
  field->GetPointData()->SetScalars(distances);
  vtkNew<vtkMetaImageWriter> writer;
  writer->SetFileName(fileName.c_str());
  writer->SetInputData(field);
  writer->Write();
}
}

TEST(TriangleBudget, EstimateCoversHalfTheBoxSurfaceWithEquilateralTriangles)
{
  struct EstimateCase
  {
    double Bounds[6];
    double EdgeLength;
    double Expected;
  };
  const EstimateCase cases[] = {
    // 2 x 2 x 1: 4 + 2 + 2, wherever the box lies and whichever axis is short.
    { { 0, 2, 0, 2, 0, 1 }, 0.1, 8.0 / (EquilateralArea * 0.01) },
    { { -1, 0, 5, 7, -3, -1 }, 0.1, 8.0 / (EquilateralArea * 0.01) },
    // A flat box is a plate scanned from one side: its face.
    { { 0, 4, 0, 0, 0, 1 }, 0.5, 4.0 / (EquilateralArea * 0.25) },
    // Halving the length quadruples the count.
    { { 0, 2, 0, 2, 0, 1 }, 0.05, 4 * 8.0 / (EquilateralArea * 0.01) },
    // A line or a point spans no area.
    { { 0, 5, 1, 1, 2, 2 }, 0.1, 0.0 },
    { { 1, 1, 1, 1, 1, 1 }, 0.1, 0.0 },
  };
  for (const EstimateCase& c : cases)
  {
    SCOPED_TRACE(c.EdgeLength);
    EXPECT_NEAR(EstimateTriangleCount(c.Bounds, c.EdgeLength), c.Expected, 1e-9 * c.Expected);
  }
  // A sphere of diameter 2 meshed with edges of 0.1 has about 4 pi / (sqrt(3) / 4 0.01) = 2902
  // triangles; its box's estimate is within 5 %.
  const double cube[6] = { -1, 1, -1, 1, -1, 1 };
  const double sphereTriangles = 4.0 * M_PI / (EquilateralArea * 0.01);
  EXPECT_NEAR(EstimateTriangleCount(cube, 0.1), sphereTriangles, 0.05 * sphereTriangles);
  EXPECT_EQ(EstimateTriangleCount(cube, 0.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(EstimateTriangleCount(cube, -1.0), std::numeric_limits<double>::infinity());
}

TEST(TriangleBudget, UniformLengthFollowsTheCoarserOfBudgetAndMinimumCell)
{
  const double box[6] = { 0, 10, 0, 10, 0, 10 }; // 1000 cubic units
  ReconstructionSettings settings;
  settings.MaxVolumeSize = 1000; // voxels of side 1
  settings.MinCellSize = 0.5;
  settings.CellSizeFactor = 2.0;
  // The budget's voxel side over the factor.
  EXPECT_DOUBLE_EQ(EstimateUniformEdgeLength(box, settings), 0.5);
  settings.MinCellSize = 3.0;
  EXPECT_DOUBLE_EQ(EstimateUniformEdgeLength(box, settings), 1.5);
  settings.MaxVolumeSize = 8; // voxels of side 5
  EXPECT_DOUBLE_EQ(EstimateUniformEdgeLength(box, settings), 2.5);
  // A factor that is not positive means no scaling, as in the extraction.
  settings.CellSizeFactor = 0.0;
  EXPECT_DOUBLE_EQ(EstimateUniformEdgeLength(box, settings), 5.0);
}

TEST(TriangleBudget, RefusesOnlyTargetsBeyondTheKernel)
{
  // Three corners a triangle, two halfedges a corner, all within 32-bit ids.
  EXPECT_EQ(CQuillRemeshing::MostTriangles(), std::uint64_t{ 0xFFFFFFFFu } / 6);
  const double box[6] = { 0, 2, 0, 2, 0, 1 };
  const double most = static_cast<double>(CQuillRemeshing::MostTriangles());
  // The length whose estimate is exactly the kernel's limit fits; a little shorter does not.
  const double limitLength = std::sqrt(8.0 / (EquilateralArea * most));
  std::string message = "unchanged";
  EXPECT_TRUE(FitsTriangleBudget(box, limitLength * 1.0001, "L", message));
  EXPECT_EQ(message, "unchanged");
  EXPECT_TRUE(FitsTriangleBudget(box, 0.1, "L", message));
  EXPECT_FALSE(FitsTriangleBudget(box, limitLength * 0.999, "L", message));

  ASSERT_FALSE(FitsTriangleBudget(box, 1e-6, "The target edge length (-E) 1e-06", message));
  EXPECT_EQ(message, "The target edge length (-E) 1e-06 would ask for about 1.84752e+13 triangles "
                     "over the data's extent of 2 x 2 x 1, more than the 715827882 the mesh "
                     "kernel can hold");
}

// A tiny -E on a small distance field is refused once the field is read, before anything is
// meshed, and nothing is written; a sensible one on the same field still runs.
TEST(TriangleBudgetProcess, TinyTargetEdgeLengthIsRefusedBeforeMeshing)
{
  TestSupport::TemporaryDirectory folder;
  const std::string field = folder.File("sphere.mhd");
  WriteSphereField(field, 0.6, 10, 0.1); // a box 2 x 2 x 2
  const std::string output = folder.File("surface.ply");
  const TestSupport::ProcessResult refused =
    TestSupport::RunTessela({ "-i", field, "-o", output, "-E", "1e-6" }, folder.Path());
  EXPECT_EQ(refused.ExitStatus, 0);
  EXPECT_NE(refused.StandardError.find(
              "The target edge length (-E) 1e-06 would ask for about 2.77128e+13 triangles over "
              "the data's extent of 2 x 2 x 2, more than the 715827882 the mesh kernel can hold\n"),
    std::string::npos)
    << refused.StandardError;
  EXPECT_EQ(refused.StandardOutput.find("Meshing iso-level"), std::string::npos);
  EXPECT_FALSE(TestSupport::FileExists(output));

  const TestSupport::ProcessResult accepted =
    TestSupport::RunTessela({ "-i", field, "-o", output, "-E", "0.2" }, folder.Path());
  EXPECT_EQ(accepted.ExitStatus, 1) << accepted.StandardError;
  EXPECT_TRUE(TestSupport::FileExists(output));
}

// A triangle size factor that asks for more triangles than the kernel holds is refused after the
// cloud's statistics, before the normals and the field.
TEST(TriangleBudgetProcess, HugeTriangleSizeFactorIsRefusedBeforeTheField)
{
  TestSupport::TemporaryDirectory folder;
  const std::string input = folder.File("sphere.ply");
  ASSERT_TRUE(WriteGeometry(input, TestSupport::MakeSphereCloud(500, 1.0, 0.005, 7)));
  const std::string output = folder.File("surface.ply");
  const TestSupport::ProcessResult refused =
    TestSupport::RunTessela({ "-i", input, "-o", output, "-x", "1e6" }, folder.Path());
  EXPECT_EQ(refused.ExitStatus, 0);
  EXPECT_EQ(
    refused.StandardError.rfind("The triangle size factor (-x) 1e+06 (an edge length of about ", 0),
    0u)
    << refused.StandardError;
  EXPECT_NE(refused.StandardError.find(" triangles over the data's extent of "), std::string::npos)
    << refused.StandardError;
  EXPECT_NE(refused.StandardError.find(", more than the 715827882 the mesh kernel can hold\n"),
    std::string::npos)
    << refused.StandardError;
  EXPECT_NE(refused.StandardOutput.find("Computing point cloud statistics"), std::string::npos);
  EXPECT_EQ(refused.StandardOutput.find("Estimating normals"), std::string::npos);
  EXPECT_FALSE(TestSupport::FileExists(output));
}

}
