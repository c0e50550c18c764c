#include "reconstruction/SingleScanRun.h"

#include "io/GeometryFiles.h"
#include "support/TestSupport.h"
#include "vtkExtensionLib/vtkPolyDataDifference.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkMassProperties.h>
#include <vtkMath.h>
#include <vtkMetaImageReader.h>
#include <vtkMetaImageWriter.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace tessela
{

using TestSupport::ProcessResult;
using TestSupport::RunTessela;
using TestSupport::TemporaryDirectory;

namespace
{
constexpr double Radius = 10.0;
constexpr double Noise = 0.005 * Radius; // 0.5 % of the radius
// A coarser volume than the default keeps each run to a few seconds; it still gives voxels of
// about a tenth of the mean point spacing's multiple the method asks for.
const std::string VolumeSize = "2000000";

vtkSmartPointer<vtkPolyData> Read(const std::string& name)
{
  return ReadGeometry(name);
}

struct EdgeCounts
{
  int Boundary = 0;
  int NonManifold = 0;
  int Inconsistent = 0; // interior edges whose two triangles run the same way along them
};

// Counts edges used once, more than twice, or twice in the same direction.
EdgeCounts CountEdges(vtkPolyData* surface)
{
  std::map<std::pair<vtkIdType, vtkIdType>, std::pair<int, int>> uses; // forward, backward
  vtkCellArray* polys = surface->GetPolys();
  vtkNew<vtkIdList> cell;
  for (polys->InitTraversal(); polys->GetNextCell(cell);)
  {
    const vtkIdType n = cell->GetNumberOfIds();
    for (vtkIdType k = 0; k < n; ++k)
    {
      const vtkIdType a = cell->GetId(k);
      const vtkIdType b = cell->GetId((k + 1) % n);
      auto& use = uses[{ std::min(a, b), std::max(a, b) }];
      (a < b ? use.first : use.second) += 1;
    }
  }
  EdgeCounts counts;
  for (const auto& [edge, use] : uses)
  {
    const int total = use.first + use.second;
    counts.Boundary += total == 1;
    counts.NonManifold += total > 2;
    counts.Inconsistent += total == 2 && use.first != 1;
  }
  return counts;
}

double MaxDistanceToSphere(vtkPolyData* surface)
{
  double largest = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    largest = std::max(largest, TestSupport::DistanceToSphere(surface->GetPoint(i), Radius));
  }
  return largest;
}

// Largest distance from a point of data to the surface.
double MaxDistanceToSurface(vtkPolyData* data, vtkPolyData* surface)
{
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(0, data);
  difference->SetInputData(1, surface);
  difference->Update();
  return difference->GetOutput()->GetPointData()->GetScalars()->GetRange()[1];
}

double Area(vtkPolyData* surface)
{
  vtkNew<vtkMassProperties> mass;
  mass->SetInputData(surface);
  mass->Update();
  return mass->GetSurfaceArea();
}

class SingleScanRun : public ::testing::Test
{
protected:
  void SetUp() override
  {
    this->Cloud = TestSupport::MakeSphereCloud(20000, Radius, Noise, 42);
    this->Input = this->Folder.File("sphere.ply");
    ASSERT_TRUE(WriteGeometry(this->Input, this->Cloud));
  }

  TemporaryDirectory Folder;
  vtkSmartPointer<vtkPolyData> Cloud;
  std::string Input;
};
}

TEST_F(SingleScanRun, ReconstructsANoisySphereAsAClosedManifold)
{
  const std::string output = this->Folder.File("Result.PLY");
  const ProcessResult run = RunTessela(
    { "-i", this->Input, "-o", output, "-t", "0", "-s", VolumeSize, "-f" }, this->Folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  EXPECT_NE(run.StandardOutput.find("Starting Tessela reconstruction"), std::string::npos);
  EXPECT_NE(run.StandardOutput.find("Writing full Tessela"), std::string::npos);
  ASSERT_TRUE(TestSupport::FileExists(output));
  // The full surface takes the lower-cased extension.
  ASSERT_TRUE(TestSupport::FileExists(this->Folder.File("Result_FullSurface.ply")));

  auto surface = Read(output);
  ASSERT_NE(surface, nullptr);
  ASSERT_GT(surface->GetNumberOfPolys(), 1000);
  const EdgeCounts edges = CountEdges(surface);
  EXPECT_EQ(edges.Boundary, 0);
  EXPECT_EQ(edges.NonManifold, 0);
  EXPECT_EQ(edges.Inconsistent, 0);
  // Within 1 % of the radius of the true sphere; the noise alone is 0.5 %.
  EXPECT_LT(MaxDistanceToSphere(surface), 0.01 * Radius);
  // Every input point within 3 % of the radius of the surface: the noise reaches about 2 %.
  EXPECT_LT(MaxDistanceToSurface(this->Cloud, surface), 0.03 * Radius);
}

TEST_F(SingleScanRun, GivenNormalsAndCameraNormals)
{
  struct NormalsCase
  {
    const char* Name;
    bool WithNormals;
    bool WithCamera;
  };
  for (const NormalsCase c : { NormalsCase{ "type 2 with true normals", true, false },
         NormalsCase{ "camera at the centre, normals from it", false, true } })
  {
    SCOPED_TRACE(c.Name);
    auto cloud = TestSupport::MakeSphereCloud(20000, Radius, Noise, 7, c.WithNormals);
    const std::string input =
      this->Folder.File(std::string("cloud") + (c.WithCamera ? "c" : "n") + ".vtp");
    ASSERT_TRUE(WriteGeometry(input, cloud));
    std::vector<std::string> arguments = { "-i", input, "-o", this->Folder.File("out.vtk"), "-s",
      VolumeSize, "-t", c.WithNormals ? "2" : "1" };
    if (c.WithCamera)
    {
      // Normals point at the camera, inwards: the voting keeps them consistent.
      const std::string camera = this->Folder.File("camera.txt");
      TestSupport::WriteTextFile(camera, "0 0 0\n");
      arguments.insert(arguments.end(), { "-v", camera });
    }
    const ProcessResult run = RunTessela(arguments, this->Folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    auto surface = Read(this->Folder.File("out.vtk"));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(CountEdges(surface).Boundary, 0);
    EXPECT_LT(MaxDistanceToSphere(surface), 0.01 * Radius);
  }
}

TEST_F(SingleScanRun, FieldProductsAndTheirRemeshing)
{
  const std::string output = this->Folder.File("field"); // no extension: field products only
  const ProcessResult run = RunTessela(
    { "-i", this->Input, "-o", output, "-s", VolumeSize, "-F", "-M", "2" }, this->Folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  EXPECT_TRUE(TestSupport::FileExists(output + "_DistanceField.mhd"));
  EXPECT_TRUE(TestSupport::FileExists(output + "_DistanceField.nii"));
  EXPECT_TRUE(TestSupport::FileExists(output + "_DistanceField_mask.mhd"));
  EXPECT_FALSE(TestSupport::FileExists(output));
  EXPECT_NE(run.StandardOutput.find("Zeros : "), std::string::npos);

  // The mask marks exactly the voxels with |d| <= 2.
  vtkNew<vtkMetaImageReader> fieldReader;
  fieldReader->SetFileName((output + "_DistanceField.mhd").c_str());
  fieldReader->Update();
  vtkNew<vtkMetaImageReader> maskReader;
  maskReader->SetFileName((output + "_DistanceField_mask.mhd").c_str());
  maskReader->Update();
  vtkDataArray* field = fieldReader->GetOutput()->GetPointData()->GetScalars();
  vtkDataArray* mask = maskReader->GetOutput()->GetPointData()->GetScalars();
  ASSERT_NE(field, nullptr);
  ASSERT_NE(mask, nullptr);
  ASSERT_EQ(field->GetNumberOfTuples(), mask->GetNumberOfTuples());
  vtkIdType ones = 0;
  for (vtkIdType i = 0; i < field->GetNumberOfTuples(); ++i)
  {
    const double d = field->GetTuple1(i);
    EXPECT_EQ(mask->GetTuple1(i), std::fabs(d) <= 2.0 ? 1.0 : 0.0);
    ones += mask->GetTuple1(i) == 1.0;
  }
  EXPECT_NE(run.StandardOutput.find(" ones: " + std::to_string(ones)), std::string::npos);

  // The stored field meshes back into the same sphere.
  const std::string remeshed = this->Folder.File("remeshed.vtk");
  const ProcessResult mesh =
    RunTessela({ "-i", output + "_DistanceField.mhd", "-o", remeshed }, this->Folder.Path());
  ASSERT_EQ(mesh.ExitStatus, 1) << mesh.StandardError;
  EXPECT_NE(mesh.StandardOutput.find("Iso-value 0 as default"), std::string::npos);
  auto surface = Read(remeshed);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(CountEdges(surface).Boundary, 0);
  EXPECT_LT(MaxDistanceToSphere(surface), 0.01 * Radius);
}

TEST(SingleScanOpenCap, CropsToTheScannedRegion)
{
  TemporaryDirectory folder;
  // A single-view scan: the cap within 60 degrees of the pole, with an unscanned hole within
  // 6 degrees of the pole (radius 1.05, about 10 mean spacings: the crop closes holes that reach
  // at most 4 normal radii, here about 1, into the uncovered surface).
  constexpr double holeAngle = 6.0 * M_PI / 180.0;
  auto sampled = TestSupport::MakeSphericalCapCloud(8000, Radius, M_PI / 3.0, Noise, 3);
  vtkNew<vtkPoints> kept;
  for (vtkIdType i = 0; i < sampled->GetNumberOfPoints(); ++i)
  {
    const double* p = sampled->GetPoint(i);
    if (p[2] < std::cos(holeAngle) * std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]))
    {
      kept->InsertNextPoint(p);
    }
  }
  vtkNew<vtkPolyData> cap;
  cap->SetPoints(kept);
  const std::string input = folder.File("cap.ply");
  ASSERT_TRUE(WriteGeometry(input, cap));
  const std::string output = folder.File("cap_surface.vtk");
  const ProcessResult run =
    // Voxels of four mean spacings rather than two keep the run short; the crop does not
    // depend on them.
    RunTessela({ "-i", input, "-o", output, "-s", "500000", "-S", "4", "-f", "-g" }, folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  auto cropped = Read(output);
  auto full = Read(folder.File("cap_surface_FullSurface.vtk"));
  auto aggressive = Read(folder.File("cap_surface_AgressiveCrop.vtk"));
  ASSERT_NE(cropped, nullptr);
  ASSERT_NE(full, nullptr);
  ASSERT_NE(aggressive, nullptr);

  // An open surface: a boundary, and no lid across the cap's rim (z = R cos 60 = 5): its area
  // stays near the cap's, well below the full surface's.
  EXPECT_GT(CountEdges(cropped).Boundary, 0);
  EXPECT_GT(Area(full), 1.2 * Area(cropped));
  const double capArea = 2.0 * M_PI * Radius * Radius * (1.0 - std::cos(M_PI / 3.0));
  EXPECT_NEAR(Area(cropped), capArea, 0.25 * capArea);
  // Within two normal radii of the data (the normal radius is 2.5 mean spacings, about 0.6).
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(0, cropped);
  difference->SetInputData(1, cap);
  difference->Update();
  EXPECT_LT(difference->GetOutput()->GetPointData()->GetScalars()->GetRange()[1], 3.0);

  // The standard cut keeps the patch over the hole, which touches no box face; the aggressive
  // cut removes it.
  const auto nearPole = [](vtkPolyData* surface)
  {
    int count = 0;
    for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
    {
      // By polar angle rather than height: the surface over the hole, which no data holds up,
      // may sag a little below the sphere.
      const double* p = surface->GetPoint(i);
      count += std::atan2(std::hypot(p[0], p[1]), p[2]) < 0.4 * holeAngle;
    }
    return count;
  };
  EXPECT_GT(nearPole(cropped), 0);
  EXPECT_EQ(nearPole(aggressive), 0);
  EXPECT_LT(Area(aggressive), Area(cropped));
}

TEST(SingleScanErrors, FailsClearlyAndWritesNothing)
{
  TemporaryDirectory folder;
  auto cloud = TestSupport::MakeSphereCloud(2000, Radius, 0.0, 1);
  const std::string input = folder.File("sphere.ply");
  ASSERT_TRUE(WriteGeometry(input, cloud));
  const std::string twoNumbers = folder.File("camera.txt");
  TestSupport::WriteTextFile(twoNumbers, "1 2\n");
  TestSupport::WriteTextFile(folder.File("empty.ply"), "");

  struct ErrorCase
  {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Message;
  };
  const std::vector<ErrorCase> cases = {
    { "missing input", { "-i", folder.File("none.ply"), "-o", folder.File("o.ply") },
      "Could not read " + folder.File("none.ply") },
    { "empty input", { "-i", folder.File("empty.ply"), "-o", folder.File("o.ply") },
      "Could not read " + folder.File("empty.ply") },
    { "short camera file", { "-i", input, "-o", folder.File("o.ply"), "-v", twoNumbers },
      "Could not read camera file " + twoNumbers },
    { "missing camera file",
      { "-i", input, "-o", folder.File("o.ply"), "-v", folder.File("nocamera.txt") },
      "Could not open camera file " + folder.File("nocamera.txt") },
    { "output over the input", { "-i", input, "-o", input }, "would overwrite the input" },
    { "unreadable volume", { "-i", folder.File("none.mhd"), "-o", folder.File("o.ply") },
      "Could not read " + folder.File("none.mhd") },
  };
  for (const ErrorCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const ProcessResult run = RunTessela(c.Arguments, folder.Path());
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_NE(run.StandardError.find(c.Message), std::string::npos) << run.StandardError;
    EXPECT_FALSE(TestSupport::FileExists(folder.File("o.ply")));
  }
  // The input is untouched.
  auto again = Read(input);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetNumberOfPoints(), 2000);
}

TEST(SingleScanErrors, UnwritableOutputsFailTheRun)
{
  TemporaryDirectory folder;
  auto cloud = TestSupport::MakeSphereCloud(20000, Radius, Noise, 1);
  const std::string input = folder.File("sphere.ply");
  ASSERT_TRUE(WriteGeometry(input, cloud));
  for (const std::string& output :
    { folder.File("missing-folder/out.ply"), folder.File("out.unknown") })
  {
    SCOPED_TRACE(output);
    const ProcessResult run =
      RunTessela({ "-i", input, "-o", output, "-s", VolumeSize }, folder.Path());
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_NE(run.StandardError.find("Could not write " + output), std::string::npos)
      << run.StandardError;
    EXPECT_FALSE(TestSupport::FileExists(output));
  }
}

TEST(CameraNormals, PointTowardsTheCamera)
{
  TemporaryDirectory folder;
  const std::string camera = folder.File("camera.txt");
  TestSupport::WriteTextFile(camera, "0 0 10\n");
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(10, 0, 10);
  points->InsertNextPoint(0, 0, 10); // at the camera: the zero vector
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(points);
  ASSERT_TRUE(ComputeCameraNormals(camera, cloud));
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  const double expected[3][3] = { { 0, 0, 1 }, { -1, 0, 0 }, { 0, 0, 0 } };
  for (int i = 0; i < 3; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_DOUBLE_EQ(normals->GetComponent(i, k), expected[i][k]);
    }
  }
}

namespace
{
// Writes the field of one or two spheres (radius Radius around the origin, and optionally a
// smaller one beside it) sampled with the given spacing: signed distance, negative inside, or
// its absolute value when unsignedField.
void WriteSphereField(const std::string& fileName,
  double spacing,
  bool unsignedField,
  bool secondSphere)
{
  constexpr double smallRadius = 4.0;
  const double smallCenter[3] = { 20.0, 0.0, 0.0 };
  vtkNew<vtkImageData> field;
  const double low = -Radius - 3.0;
  const double high = secondSphere ? smallCenter[0] + smallRadius + 3.0 : Radius + 3.0;
  const int nx = static_cast<int>(std::ceil((high - low) / spacing)) + 1;
  const int ny = static_cast<int>(std::ceil(2.0 * (Radius + 3.0) / spacing)) + 1;
  field->SetDimensions(nx, ny, ny);
  field->SetOrigin(low, low, low);
  field->SetSpacing(spacing, spacing, spacing);
  field->AllocateScalars(VTK_DOUBLE, 1);
  auto* values = vtkDoubleArray::SafeDownCast(field->GetPointData()->GetScalars());
  for (int k = 0; k < ny; ++k)
  {
    for (int j = 0; j < ny; ++j)
    {
      for (int i = 0; i < nx; ++i)
      {
        const double p[3] = { low + i * spacing, low + j * spacing, low + k * spacing };
        double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - Radius;
        if (secondSphere)
        {
          const double q[3] = { p[0] - smallCenter[0], p[1], p[2] };
          d = std::min(d, std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) - smallRadius);
        }
        values->SetValue(i + nx * (j + ny * k), unsignedField ? std::fabs(d) : d);
      }
    }
  }
  vtkNew<vtkMetaImageWriter> writer;
  writer->SetInputData(field);
  writer->SetFileName(fileName.c_str());
  writer->Write();
}
}

TEST(DistanceFieldRun, MeshesAStoredSignedField)
{
  TemporaryDirectory folder;
  // An upper-case extension still selects the MetaImage reader.
  WriteSphereField(folder.File("field.mhd"), 0.5, false, false);
  const std::string field = folder.File("field.MHD");
  std::filesystem::rename(folder.File("field.mhd"), field);
  const std::string output = folder.File("mesh.vtk");
  const ProcessResult run = RunTessela({ "-i", field, "-o", output, "-E", "2" }, folder.Path());
  ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
  EXPECT_NE(run.StandardOutput.find("Iso-value 0 as default\n"), std::string::npos);
  EXPECT_NE(
    run.StandardOutput.find("Meshing iso-level 0 with target edge length 2\n"), std::string::npos);
  auto surface = Read(output);
  ASSERT_NE(surface, nullptr);
  const EdgeCounts edges = CountEdges(surface);
  EXPECT_EQ(edges.Boundary, 0);
  EXPECT_EQ(edges.NonManifold, 0);
  // The projection stops within a tenth of the goal length (0.2) of the interpolated level set;
  // trilinear interpolation of the sampled field adds well under 0.05 at this spacing.
  EXPECT_LT(MaxDistanceToSphere(surface), 0.25);
  // Edges near the goal length of 2: the mean within a quarter of it.
  double total = 0.0;
  int count = 0;
  vtkNew<vtkIdList> cell;
  for (surface->GetPolys()->InitTraversal(); surface->GetPolys()->GetNextCell(cell);)
  {
    for (int k = 0; k < 3; ++k)
    {
      double a[3], b[3];
      surface->GetPoint(cell->GetId(k), a);
      surface->GetPoint(cell->GetId((k + 1) % 3), b);
      total += std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
      ++count;
    }
  }
  EXPECT_NEAR(total / count, 2.0, 0.5);
}

TEST(DistanceFieldRun, IsoValueRulesAndLargestPiece)
{
  TemporaryDirectory folder;
  const std::string unsignedField = folder.File("unsigned.mhd");
  WriteSphereField(unsignedField, 0.5, true, false);
  const ProcessResult estimated =
    RunTessela({ "-i", unsignedField, "-o", folder.File("u.vtk"), "-u" }, folder.Path());
  ASSERT_EQ(estimated.ExitStatus, 1) << estimated.StandardError;
  EXPECT_NE(
    estimated.StandardOutput.find("Estimated iso-value 0.5 from spacing 0.5\n"), std::string::npos);
  EXPECT_NE(estimated.StandardOutput.find(
              "Meshing iso-level 0.5  with target edge length equal to average edge length\n"),
    std::string::npos);

  const std::string twoSpheres = folder.File("two.mhd");
  WriteSphereField(twoSpheres, 0.5, false, true);
  const ProcessResult given =
    RunTessela({ "-i", twoSpheres, "-o", folder.File("l.vtk"), "-I", "0.5", "-l" }, folder.Path());
  ASSERT_EQ(given.ExitStatus, 1) << given.StandardError;
  EXPECT_NE(
    given.StandardOutput.find("Iso-value 0.5 set from input parameter\n"), std::string::npos);
  EXPECT_NE(
    given.StandardOutput.find("Keeping only largest connected surface\n"), std::string::npos);
  auto largest = Read(folder.File("l.vtk"));
  ASSERT_NE(largest, nullptr);
  // Only the big sphere remains, at the level d = 0.5, i.e. radius 10.5.
  double bounds[6];
  largest->GetBounds(bounds);
  EXPECT_LT(bounds[1], Radius + 1.0);
  for (vtkIdType i = 0; i < largest->GetNumberOfPoints(); ++i)
  {
    EXPECT_NEAR(TestSupport::DistanceToSphere(largest->GetPoint(i), Radius + 0.5), 0.0, 0.1);
  }
}

}
