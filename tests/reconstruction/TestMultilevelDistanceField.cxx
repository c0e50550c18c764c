#include "reconstruction/CMultilevelDistanceField.h"
#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"

#include "common/CMultiTimer.h"
#include "common/ParallelFor.h"
#include "io/GeometryFiles.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkXMLImageDataReader.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
// True when the text is exactly the prefix, one number written in full and the suffix: each
// diagnostic file holds one such line.
bool IsNumberLine(const std::string& text, const std::string& prefix, const std::string& suffix)
{
  if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
  {
    return false;
  }
  const std::string number =
    text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  char* end = nullptr;
  std::strtod(number.c_str(), &end);
  return !number.empty() && std::isdigit(static_cast<unsigned char>(number.back())) &&
         end == number.c_str() + number.size();
}

constexpr double SphereRadius = 10.0;
const char* const ShortName = "scan";

// A sphere scan with normals turned inwards, as the orientation vote leaves a convex object, so
// that the field is positive outside: the true signed distance is |x| - R.
void WriteOrientedSphere(const TestSupport::TemporaryDirectory& directory, int count, double noise)
{
  auto cloud = TestSupport::MakeSphereCloud(count, SphereRadius, noise, 1234, true);
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    double n[3];
    normals->GetTuple(i, n);
    normals->SetTuple3(i, -n[0], -n[1], -n[2]);
  }
  ASSERT_TRUE(
    WriteLegacyPolyData(directory.File(std::string(ShortName) + "_Orientednormals.vtk"), cloud));
}

ReconstructionSettings FieldSettings(const TestSupport::TemporaryDirectory& directory)
{
  ReconstructionSettings settings;
  settings.OutputDir = directory.Path() + "/";
  settings.ShortInputName = ShortName;
  settings.WriteLevel = 0;
  settings.PriorType = 0;
  settings.Optimisation = 0;
  settings.GlobalBeta = 0.1;
  settings.LocalWeightMaxDist = 3.0;
  settings.MinCellSize = 0.1;
  return settings;
}

struct StageResult
{
  bool Succeeded = false;
  std::string Output;
  std::string Errors;
  vtkSmartPointer<vtkImageData> Field;
};

StageResult RunStage(CReconstructionPipeline& pipeline, const ReconstructionSettings& settings)
{
  pipeline.GetSettings() = settings;
  StageResult result;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  result.Succeeded = pipeline.ComputeDistanceField();
  result.Errors = testing::internal::GetCapturedStderr();
  result.Output = testing::internal::GetCapturedStdout();
  result.Field = pipeline.GetDistanceField();
  return result;
}

std::set<std::string> FilesIn(const std::string& directory)
{
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
  {
    names.insert(entry.path().filename().string());
  }
  return names;
}
}

TEST(MultilevelDistanceField, ScheduleQuartersBudgetAndTolerance)
{
  // The coarse level runs 1000 sweeps at tolerance 2; the refined levels start at 1000 and 1.0.
  int budget = 1000;
  double tolerance = 1.0;
  std::vector<int> budgets = { 1000 };
  std::vector<double> tolerances = { 2.0 };
  for (int level = 0; level < 5; ++level)
  {
    budgets.push_back(budget);
    tolerances.push_back(tolerance);
    CMultilevelDistanceField::AdvanceRegularisationSchedule(budget, tolerance);
  }
  EXPECT_EQ(budgets, (std::vector<int>{ 1000, 1000, 250, 62, 15, 15 }));
  EXPECT_EQ(tolerances, (std::vector<double>{ 2.0, 1.0, 0.25, 0.0625, 0.0625, 0.0625 }));
}

TEST(MultilevelDistanceField, StopReasonsAreTheLimitsThatApply)
{
  ReconstructionSettings settings;
  settings.MaxVolumeSize = 1000;
  settings.MinCellSize = 1.0;
  const CMultilevelDistanceField field(settings);
  const std::string volume = " max volume size reached";
  const std::string growth = " increase in volume size to small";
  const std::string spacing = " samplespacing less than minimum spacing";
  struct StopCase
  {
    double Count, Previous, Spacing;
    std::vector<std::string> Reasons;
  };
  const StopCase cases[] = {
    { 500, 100, 2.0, {} },
    { 1000, 100, 1.0, {} }, // the limits themselves are allowed
    { 150, 100, 2.0, {} },  // growth of exactly 1.5 is enough
    { 1001, 100, 2.0, { volume } },
    { 149, 100, 2.0, { growth } },
    { 500, 100, 0.99, { spacing } },
    { 1500, 100, 0.5, { volume, spacing } },
    { 1500, 1200, 0.5, { volume, growth, spacing } },
  };
  for (const StopCase& c : cases)
  {
    SCOPED_TRACE(
      std::to_string(c.Count) + " " + std::to_string(c.Previous) + " " + std::to_string(c.Spacing));
    EXPECT_EQ(field.RefinementStopReasons(c.Count, c.Previous, c.Spacing), c.Reasons);
  }
}

TEST(MultilevelDistanceField, RefinedFieldOfASphereScanMatchesItsSignedDistance)
{
  TestSupport::TemporaryDirectory directory;
  WriteOrientedSphere(directory, 4000, 0.05);
  ReconstructionSettings settings = FieldSettings(directory);
  settings.MaxVolumeSize = 30000;
  CMultiTimer::Instance().Reset();

  CReconstructionPipeline pipeline;
  StageResult result = RunStage(pipeline, settings);
  ASSERT_TRUE(result.Succeeded) << result.Errors;
  ASSERT_TRUE(result.Field);
  EXPECT_NE(result.Output.find("Computing initial distance map\n"), std::string::npos);
  EXPECT_NE(result.Output.find("*****---- Iteration 1 ----*****\n"), std::string::npos);
  EXPECT_NE(result.Output.find("Upsampling field : ("), std::string::npos);
  EXPECT_NE(result.Output.find("Limit reached with ("), std::string::npos);
  EXPECT_NE(result.Output.find("\nMRF Regularisation took  "), std::string::npos);
  // WriteLevel 0 writes nothing besides the cloud the test put there.
  EXPECT_EQ(FilesIn(directory.Path()), std::set<std::string>{ "scan_Orientednormals.vtk" });

  // The initial grid has 8 voxels across the sphere (spacing about 2.5); refinement went finer.
  const double spacing = result.Field->GetSpacing()[0];
  EXPECT_LT(spacing, 1.3);
  int dimensions[3];
  result.Field->GetDimensions(dimensions);
  EXPECT_LE(static_cast<double>(dimensions[0] - 1) * (dimensions[1] - 1) * (dimensions[2] - 1),
    settings.MaxVolumeSize);

  // Near the surface the field is the signed distance |x| - R.
  double sum = 0.0;
  int count = 0;
  vtkDataArray* values = result.Field->GetPointData()->GetScalars();
  for (vtkIdType v = 0; v < result.Field->GetNumberOfPoints(); ++v)
  {
    double p[3];
    result.Field->GetPoint(v, p);
    const double truth = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - SphereRadius;
    if (std::fabs(truth) < 1.5 * spacing)
    {
      const double error = values->GetComponent(v, 0) - truth;
      sum += error * error;
      ++count;
    }
  }
  ASSERT_GT(count, 1000);
  const double rms = std::sqrt(sum / count);
  std::cout << "band RMS error " << rms << " at spacing " << spacing << std::endl;
  // A tenth of a voxel: the points lie within 0.05 of the sphere, and the projected distances of
  // five neighbours on a sphere of radius 10 err by less than 0.1 within 1.5 voxels.
  EXPECT_LT(rms, 0.1 * spacing);

  // Every step was timed.
  for (const char* name : { "MRF Regularisation", "Initial distance map",
         "Initial MRF Regularisation", "Calculating banded distance", "Regularisation" })
  {
    SCOPED_TRACE(name);
    CMultiTimer::Record record;
    ASSERT_TRUE(CMultiTimer::Instance().GetRecord(name, record));
    EXPECT_GE(record.Measurements, 1);
  }

  // A second call finds its product and does nothing.
  StageResult again = RunStage(pipeline, settings);
  EXPECT_TRUE(again.Succeeded);
  EXPECT_TRUE(again.Output.empty());
  EXPECT_EQ(again.Field, result.Field);
}

// A line scanner's view of the upper half of the sphere from +z: rows 0.3 apart, points 0.02
// apart along a row, depth noise 0.03, normals turned inwards as the vote leaves a convex object.
// Far denser than the finest voxel of a small budget, as a large scan is: the field thins it.
vtkSmartPointer<vtkPolyData> RowScanOfTheUpperHalf()
{
  std::mt19937 random(99);
  std::normal_distribution<double> noise(0.0, 0.03);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToFloat(); // as a scan file holds them
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  for (double y = -SphereRadius; y <= SphereRadius; y += 0.3)
  {
    for (double x = -SphereRadius; x <= SphereRadius; x += 0.02)
    {
      const double z2 = SphereRadius * SphereRadius - x * x - y * y;
      if (z2 <= 0.0)
      {
        continue;
      }
      const double z = std::sqrt(z2) + noise(random);
      points->InsertNextPoint(x, y, z);
      const double length = std::sqrt(x * x + y * y + z2);
      normals->InsertNextTuple3(-x / length, -y / length, -std::sqrt(z2) / length);
    }
  }
  return TestSupport::MakeCloud(points, normals);
}

// The field of every level is the same, bit for bit, on one thread and on several, with the
// points thinned and the later levels regularised on all threads.
TEST(MultilevelDistanceField, SameFieldOnAnyNumberOfThreads)
{
  const auto scan = RowScanOfTheUpperHalf();
  ASSERT_GT(scan->GetNumberOfPoints(), 20000);
  TestSupport::TemporaryDirectory directory;
  ReconstructionSettings settings = FieldSettings(directory);
  // Large enough that the last levels pass the one-thread limit of the regularisation.
  settings.MaxVolumeSize = 150000;
  const CMultilevelDistanceField stage(settings);
  auto compute = [&](int threads, std::string& output)
  {
    SetNumberOfThreads(threads);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vtkSmartPointer<vtkImageData> field = stage.Compute(scan);
    output = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(errors.empty()) << errors;
    SetNumberOfThreads(0);
    return field;
  };
  std::string single;
  const auto reference = compute(1, single);
  ASSERT_TRUE(reference);
  // The scan is denser than a quarter of the finest voxel: the distances used fewer points.
  const std::string total = std::to_string(scan->GetNumberOfPoints()) + " points in input\nUsing ";
  ASSERT_NE(single.find(total), std::string::npos) << single;
  const std::size_t used = std::stoul(single.substr(single.find(total) + total.size()));
  EXPECT_LT(used, 0.8 * scan->GetNumberOfPoints());
  int dimensions[3];
  reference->GetDimensions(dimensions);
  ASSERT_GT(static_cast<double>(dimensions[0]) * dimensions[1] * dimensions[2], 65536.0);

  vtkDataArray* expected = reference->GetPointData()->GetScalars();
  for (const int threads : { 2, 3 })
  {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::string output;
    const auto field = compute(threads, output);
    ASSERT_TRUE(field);
    vtkDataArray* values = field->GetPointData()->GetScalars();
    ASSERT_EQ(values->GetNumberOfTuples(), expected->GetNumberOfTuples());
    vtkIdType differing = 0;
    for (vtkIdType v = 0; v < values->GetNumberOfTuples(); ++v)
    {
      differing += values->GetComponent(v, 0) != expected->GetComponent(v, 0) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
  }
}

struct LimitCase
{
  const char* Name;
  bool Shrink;
  double MinCellSize;
  int MaxVolumeSize;
  const char* Reasons;
};

class RefinementLimits : public testing::TestWithParam<LimitCase>
{
};

TEST_P(RefinementLimits, StopTheLoopInItsFirstPass)
{
  const LimitCase& c = GetParam();
  TestSupport::TemporaryDirectory directory;
  WriteOrientedSphere(directory, 2000, 0.05);
  ReconstructionSettings settings = FieldSettings(directory);
  settings.ShrinkBoundingVolume = c.Shrink;
  settings.MinCellSize = c.MinCellSize;
  settings.MaxVolumeSize = c.MaxVolumeSize;
  CReconstructionPipeline pipeline;
  StageResult result = RunStage(pipeline, settings);
  ASSERT_TRUE(result.Succeeded) << result.Errors;
  // The result is the regularised coarse field: 8 voxels across the sphere's 20, 5 on each side.
  EXPECT_EQ(result.Output.find("Upsampling field"), std::string::npos);
  EXPECT_EQ(result.Output.find("*****---- Iteration 2 ----*****"), std::string::npos);
  const auto limit = result.Output.find("Limit reached with (");
  ASSERT_NE(limit, std::string::npos);
  // The reasons follow the count, each ending its line; then the blank line before the time.
  EXPECT_NE(result.Output.find(c.Reasons, limit), std::string::npos) << result.Output.substr(limit);
  int dimensions[3];
  result.Field->GetDimensions(dimensions);
  EXPECT_EQ(dimensions[0], 20);
  EXPECT_NEAR(result.Field->GetSpacing()[0], 2.5, 0.05); // the noise widens the box a little
}

INSTANTIATE_TEST_SUITE_P(MultilevelDistanceField,
  RefinementLimits,
  testing::Values(LimitCase{ "VoxelBudget", false, 0.1, 100, " max volume size reached\n\n" },
    LimitCase{
      "NoGrowthAtTheSmallestVoxel", true, 3.0, 10000000, " increase in volume size to small\n\n" },
    LimitCase{ "VoxelBelowTheSmallestSize", false, 2.0, 10000000,
      " samplespacing less than minimum spacing\n\n" },
    LimitCase{ "TwoReasons", false, 2.0, 1000,
      " max volume size reached\n samplespacing less than minimum spacing\n\n" }),
  [](const testing::TestParamInfo<LimitCase>& param) { return std::string(param.param.Name); });

struct WriteCase
{
  int Level;
  bool Final;
  bool Diagnostics;
};

class WriteLevels : public testing::TestWithParam<WriteCase>
{
};

TEST_P(WriteLevels, ChooseTheFilesWritten)
{
  const std::set<std::string> finalFiles = { "scan_MRFDistanceField.vti",
    "scan_MRFDistanceField.mhd", "scan_MRFDistanceField.zraw", "scan_DistanceField_Bounds.txt",
    "scan_DistanceField_CellSize.txt" };
  const WriteCase& c = GetParam();
  {
    TestSupport::TemporaryDirectory directory;
    WriteOrientedSphere(directory, 2000, 0.05);
    ReconstructionSettings settings = FieldSettings(directory);
    settings.WriteLevel = c.Level;
    settings.MaxVolumeSize = 25000; // one refinement, then the budget stops the growth
    CReconstructionPipeline pipeline;
    StageResult result = RunStage(pipeline, settings);
    ASSERT_TRUE(result.Succeeded) << result.Errors;
    ASSERT_NE(result.Output.find("Limit reached with ("), std::string::npos);
    ASSERT_EQ(result.Output.find("*****---- Iteration 3 ----*****"), std::string::npos);

    std::set<std::string> expected = { "scan_Orientednormals.vtk" };
    if (c.Final)
    {
      expected.insert(finalFiles.begin(), finalFiles.end());
    }
    if (c.Diagnostics)
    {
      for (const char* level : { "0", "1" })
      {
        for (const char* suffix :
          { "_DistanceField_Bounds_it%.vtk", "_DistanceField_Dimensions_it%.txt",
            "_DistanceField_Bounds_it%.txt", "_DistanceField_Spacing_it%.txt",
            "_DistanceField_VoxelSize_it%.vtk", "_Diagnostics_it%.txt" })
        {
          std::string name = std::string("scan") + suffix;
          name.replace(name.find('%'), 1, level);
          expected.insert(name);
        }
      }
      expected.insert("scan_initial_distance_field.mhd");
      expected.insert("scan_initial_distance_field.zraw");
      expected.insert("scan_DistanceField_Timings.txt");
    }
    EXPECT_EQ(FilesIn(directory.Path()), expected);
    if (!c.Final)
    {
      return;
    }

    // The report files hold the final field's geometry in their promised formats.
    vtkImageData* field = result.Field;
    double bounds[6];
    field->GetBounds(bounds);
    std::ostringstream boundsText;
    boundsText.precision(10);
    for (double b : bounds)
    {
      boundsText << b << ' ';
    }
    EXPECT_EQ(
      TestSupport::ReadTextFile(directory.File("scan_DistanceField_Bounds.txt")), boundsText.str());
    std::ostringstream spacingText;
    spacingText.precision(10);
    spacingText << field->GetSpacing()[0] << '\n';
    EXPECT_EQ(TestSupport::ReadTextFile(directory.File("scan_DistanceField_CellSize.txt")),
      spacingText.str());
    vtkNew<vtkXMLImageDataReader> reader;
    reader->SetFileName(directory.File("scan_MRFDistanceField.vti").c_str());
    reader->Update();
    EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), field->GetNumberOfPoints());

    if (c.Diagnostics)
    {
      int dimensions[3];
      field->GetDimensions(dimensions);
      EXPECT_EQ(TestSupport::ReadTextFile(directory.File("scan_DistanceField_Dimensions_it1.txt")),
        std::to_string(dimensions[0]) + " " + std::to_string(dimensions[1]) + " " +
          std::to_string(dimensions[2]) + "\n");
      EXPECT_EQ(TestSupport::ReadTextFile(directory.File("scan_DistanceField_Bounds_it1.txt")),
        boundsText.str());
      EXPECT_EQ(TestSupport::ReadTextFile(directory.File("scan_DistanceField_Spacing_it1.txt")),
        spacingText.str());
      EXPECT_TRUE(
        IsNumberLine(TestSupport::ReadTextFile(directory.File("scan_Diagnostics_it0.txt")),
          "Final SplineEnergy: ", "\n"));
      EXPECT_TRUE(
        IsNumberLine(TestSupport::ReadTextFile(directory.File("scan_Diagnostics_it1.txt")),
          "Final SplineEnergy: ", "\n"));
      EXPECT_TRUE(
        IsNumberLine(TestSupport::ReadTextFile(directory.File("scan_DistanceField_Timings.txt")),
          "Multilevel MRF regularisation ", " seconds\n"));
      // The voxel box is one voxel centred at the origin.
      vtkSmartPointer<vtkPolyData> voxel;
      voxel = ReadGeometry(directory.File("scan_DistanceField_VoxelSize_it1.vtk"));
      ASSERT_TRUE(voxel);
      double voxelBounds[6];
      voxel->GetBounds(voxelBounds);
      const double h = field->GetSpacing()[0];
      for (int i = 0; i < 6; ++i)
      {
        // The cube source stores float points: about 7 significant digits.
        EXPECT_NEAR(voxelBounds[i], (i % 2 == 0 ? -h : h) / 2, 1e-6);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MultilevelDistanceField,
  WriteLevels,
  testing::Values(WriteCase{ 1, false, false },
    WriteCase{ 2, true, false },
    WriteCase{ 3, true, true }),
  [](const testing::TestParamInfo<WriteCase>& param)
  { return "Level" + std::to_string(param.param.Level); });

TEST(MultilevelDistanceField, ResumesFromAnEarlierFieldFile)
{
  TestSupport::TemporaryDirectory directory;
  TestSupport::WriteTextFile(directory.File("scan_MRFDistanceField.vti"), "");
  ReconstructionSettings settings = FieldSettings(directory);
  settings.InputName = "scan.ply";
  CReconstructionPipeline pipeline;
  StageResult result = RunStage(pipeline, settings);
  EXPECT_TRUE(result.Succeeded);
  EXPECT_TRUE(result.Output.empty());
  EXPECT_FALSE(result.Field); // the extraction stage reads the file
}

TEST(MultilevelDistanceField, MissingOrientedCloudFails)
{
  TestSupport::TemporaryDirectory directory;
  ReconstructionSettings settings = FieldSettings(directory);
  settings.AddNoise = true;
  CReconstructionPipeline pipeline;
  StageResult result = RunStage(pipeline, settings);
  EXPECT_FALSE(result.Succeeded);
  EXPECT_NE(
    result.Errors.find("Could not read " + directory.Path() + "/scan_Orientednormals_Noise.vtk\n"),
    std::string::npos);
  EXPECT_FALSE(result.Field);
}

}
