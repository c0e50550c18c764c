// Whole runs of the executable on a scan given as a PCD file.

#include "io/GeometryFiles.h"

#include "support/TestSupport.h"

#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <string>

namespace tessela
{

using TestSupport::ProcessResult;
using TestSupport::RunTessela;
using TestSupport::TemporaryDirectory;

namespace
{
constexpr double Radius = 10.0;
constexpr double Noise = 0.005 * Radius; // 0.5 % of the radius
// A coarse volume keeps each run to a few seconds, as in the other whole-run tests.
const std::string VolumeSize = "2000000";

double MaxDistanceToSphere(vtkPolyData* data)
{
  double largest = 0.0;
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    largest = std::max(largest, TestSupport::DistanceToSphere(data->GetPoint(i), Radius));
  }
  return largest;
}
}

TEST(PCDReconstruction, ReconstructsASphereScanGivenAsPCD)
{
  struct Case
  {
    const char* What;
    bool WithNormals;
    const char* Type;
    const char* Output;
  };
  // With normals (type 2) the run uses the file's normals; without them (type 0) it estimates
  // them, and with a .pcd output the oriented normals are written as PCD too.
  const Case cases[] = { { "normals from the file, surface as vtp", true, "2", "Result.vtp" },
    { "estimated normals, outputs as pcd", false, "0", "Result.pcd" } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    TemporaryDirectory folder;
    const std::string input = folder.File("sphere.pcd");
    ASSERT_TRUE(
      WriteGeometry(input, TestSupport::MakeSphereCloud(20000, Radius, Noise, 3, c.WithNormals)));
    const std::string output = folder.File(c.Output);
    const ProcessResult run = RunTessela(
      { "-i", input, "-o", output, "-t", c.Type, "-s", VolumeSize, "-d" }, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;

    vtkSmartPointer<vtkPolyData> surface = ReadGeometry(output);
    ASSERT_NE(surface, nullptr);
    // A remeshed sphere of radius 10 has thousands of vertices.
    EXPECT_GT(surface->GetNumberOfPoints(), 1000);
    // Within 1 % of the radius of the true sphere; the noise alone is 0.5 %.
    EXPECT_LT(MaxDistanceToSphere(surface), 0.01 * Radius);
    if (std::string(c.Output) == "Result.vtp")
    {
      EXPECT_GT(surface->GetNumberOfPolys(), 1000);
      continue;
    }
    // The oriented normals cloud, read back from its PCD file: unit normals on the sphere, all
    // pointing the same way through it (the sign is free, the consistency is not).
    vtkSmartPointer<vtkPolyData> normalData = ReadGeometry(folder.File("Result_NormalData.pcd"));
    ASSERT_NE(normalData, nullptr);
    vtkDataArray* normals = normalData->GetPointData()->GetNormals();
    ASSERT_NE(normals, nullptr);
    ASSERT_GT(normalData->GetNumberOfPoints(), 10000);
    int outward = 0;
    for (vtkIdType i = 0; i < normalData->GetNumberOfPoints(); ++i)
    {
      double p[3], n[3];
      normalData->GetPoint(i, p);
      normals->GetTuple(i, n);
      // Single precision in the file: unit to about 1e-6.
      ASSERT_NEAR(vtkMath::Norm(n), 1.0, 1e-5);
      outward += vtkMath::Dot(p, n) > 0.0 ? 1 : 0;
    }
    const vtkIdType count = normalData->GetNumberOfPoints();
    EXPECT_TRUE(outward == count || outward == 0) << outward << " of " << count;
  }
}

}
