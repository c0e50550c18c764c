// The statistics stage and the stand-alone estimator: the derivation rules of the adaptive
// settings, the report files and their exact format, the resume rule and bad clouds.

#include "common/CMultiTimer.h"
#include "io/GeometryFiles.h"
#include "reconstruction/AdaptiveParameters.h"
#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"
#include "support/NormalsSupport.h"
#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessela
{

using namespace TestSupport;

namespace
{
// Makes BeginReconstruction public, so that a test can hand over settings and a cloud and then run
// the statistics stage alone.
class StagePipeline : public CReconstructionPipeline
{
public:
  using CReconstructionPipeline::BeginReconstruction;
};

// The report names are OutputDir, ShortInputName and a suffix joined as they are, so outputDir has
// to end in "/": "/tmp/x/" gives "/tmp/x/scan_AdaptiveParameters.txt".
ReconstructionSettings MakeSettings(const std::string& outputDir, int writeLevel)
{
  ReconstructionSettings settings;
  SetInputType(settings, 0);
  settings.OutputDir = outputDir;
  settings.ShortInputName = "scan";
  settings.WriteLevel = writeLevel;
  return settings;
}

// Points along x at 0, 1, 3, 6, 10: nearest-neighbour distances 1, 1, 2, 3, 4.
vtkSmartPointer<vtkPolyData> MakeRowCloud()
{
  return MakeCloudOf({ 0, 0, 0, 1, 0, 0, 3, 0, 0, 6, 0, 0, 10, 0, 0 });
}
}

TEST(AdaptiveParameters, RulesFromMeanAndDeviation)
{
  ReconstructionSettings settings;
  settings.NormalRadiusFactor = 2.5;
  settings.MinCliquePercent = 0.01;
  settings.SampleFactor = 2.0;
  settings.kappa = 3.0;
  // Mean 0.4, deviation 0.1 and 250 points. The radius is 2.5 * 0.4 = 1, the clique size 0.01 *
  // 250 = 2.5, the neighbour distance the mean plus six deviations, and the cell size and weight
  // distance are 2 and 3 times the mean.
  ApplyAdaptiveParameterRules(settings, 0.4, 0.1, 250);
  EXPECT_DOUBLE_EQ(settings.NormalRadius, 1.0);
  EXPECT_DOUBLE_EQ(settings.MaxPlaneDistance, 0.4);
  EXPECT_EQ(settings.MinCliqueSize, 2) << "2.5 truncated";
  EXPECT_DOUBLE_EQ(settings.CliqueNeighbourDistance, 0.4 + 6.0 * 0.1);
  EXPECT_DOUBLE_EQ(settings.MinCellSize, 0.8);
  EXPECT_DOUBLE_EQ(settings.LocalWeightMaxDist, 1.2);

  // Out-of-range clique counts saturate instead of overflowing.
  settings.MinCliquePercent = 1e12;
  // 1e12 * 250 is far above the largest int, and converting such a double, or a NaN, to int is
  // undefined in C++. The rule therefore has to limit the value first: too large gives the
  // maximum, NaN gives 0.
  ApplyAdaptiveParameterRules(settings, 0.4, 0.1, 250);
  EXPECT_EQ(settings.MinCliqueSize, std::numeric_limits<int>::max());
  settings.MinCliquePercent = std::numeric_limits<double>::quiet_NaN();
  ApplyAdaptiveParameterRules(settings, 0.4, 0.1, 250);
  EXPECT_EQ(settings.MinCliqueSize, 0);
}

TEST(AdaptiveParameters, EstimateFromACloud)
{
  // Two points one apart give NormalRadius = NormalRadiusFactor; but the estimator wants 5.
  ReconstructionSettings settings;
  // Kept to show that a refused cloud leaves the settings as they were.
  const ReconstructionSettings original = settings;
  {
    StandardStreamCapture capture;
    EXPECT_FALSE(
      EstimateAdaptiveParameters(MakeCloudOf({ 0, 0, 0, 1, 0, 0, 5, 0, 0, 9, 0, 0 }), settings));
    EXPECT_EQ(capture.Error(), "Less than 5 points\n");
    // The null cloud is tried after the error text was compared, so only its return value is
    // checked.
    EXPECT_FALSE(EstimateAdaptiveParameters(nullptr, settings));
  }
  EXPECT_EQ(settings.NormalRadius, original.NormalRadius);

  // A new capture, so that the output compared below holds the text of this call alone.
  StandardStreamCapture capture;
  ASSERT_TRUE(EstimateAdaptiveParameters(MakeRowCloud(), settings));
  EXPECT_EQ(capture.Output(), "Estimating parameters\n");
  // Distances 1, 1, 2, 3, 4: mean 2.2, population deviation sqrt(6.2 - 4.84).
  const double mean = 2.2;
  // The squares 1 + 1 + 4 + 9 + 16 add up to 31. Dividing by 5, not by 4, gives the population
  // deviation, about 1.166.
  const double sdev = std::sqrt(31.0 / 5.0 - mean * mean);
  EXPECT_NEAR(settings.NormalRadius, mean * settings.NormalRadiusFactor, 1e-12);
  EXPECT_NEAR(settings.MaxPlaneDistance, mean, 1e-12);
  // The default percentage times five points stays below 1 and truncates to 0.
  EXPECT_EQ(settings.MinCliqueSize, 0);
  EXPECT_NEAR(settings.CliqueNeighbourDistance, mean + 6.0 * sdev, 1e-12);
  EXPECT_NEAR(settings.MinCellSize, mean * settings.SampleFactor, 1e-12);
  EXPECT_NEAR(settings.LocalWeightMaxDist, mean * settings.kappa, 1e-12);
}

// Both clouds have five points, so they pass the minimum count and fail for the reason under test.
// Without these refusals a spacing of 0 or NaN would spread into the derived lengths.
TEST(AdaptiveParameters, EstimateRefusesCloudsWithoutSpacing)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* Name;
    std::vector<double> Points;
    const char* Message;
  };
  // Fifteen equal numbers are five points at (2, 2, 2). In the other cloud a single NaN, the y of
  // the fourth point, is enough for a refusal.
  const Case cases[] = {
    { "identical", std::vector<double>(15, 2.0),
      "All points of the cloud coincide; the point spacing is undefined\n" },
    { "NaN", { 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, nan, 0, 4, 0, 0 },
      "The cloud has non-finite point coordinates\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    ReconstructionSettings settings;
    const double before = settings.NormalRadius;
    StandardStreamCapture capture;
    EXPECT_FALSE(EstimateAdaptiveParameters(MakeCloudOf(c.Points), settings));
    EXPECT_EQ(capture.Error(), c.Message);
    EXPECT_EQ(settings.NormalRadius, before);
  }
}

TEST(PointCloudStatisticsStage, ReportsAndAdaptiveParameters)
{
  TemporaryDirectory directory;
  StagePipeline pipeline;
  const ReconstructionSettings settings = MakeSettings(directory.Path() + "/", 2);
  // The timer is a shared instance. Without the reset, stages run by earlier tests would add to
  // the measurement counts checked at the end.
  CMultiTimer::Instance().Reset();
  StandardStreamCapture capture;
  pipeline.BeginReconstruction(settings, MakeRowCloud());
  ASSERT_TRUE(pipeline.ComputePointCloudStatistics()) << capture.Error();
  EXPECT_EQ(capture.Output(),
    "Computing point cloud statistics\nEstimating point cloud statistics\n"
    "Estimating adaptive parameters\n");
  EXPECT_EQ(capture.Error(), "");

  // Distances 1, 1, 2, 3, 4: sorted, index trunc(5 f).
  const double sdev = std::sqrt(31.0 / 5.0 - 2.2 * 2.2);
  // With five sorted distances the median is at index trunc(2.5) = 2, so 2. The 5% fractile is at
  // trunc(0.25) = 0, so 1, and 95% and 99% are both at index 4, so 4. The expected text uses the
  // default stream precision of six digits, and the report has to match it.
  std::ostringstream statistics;
  statistics << "Point cloud neighbour point distances: \n"
             << " Min: 1\n Max: 4\n Average: 2.2\n Sdev: " << sdev << "\n Median: 2\n"
             << " RMS: " << std::sqrt(31.0 / 5.0) << "\n 5% fractile: 1\n 95% fractile: 4\n"
             << " 99% fractile: 4\n";
  EXPECT_EQ(ReadTextFile(directory.File("scan_PointCloudStatistics.txt")), statistics.str());
  // The stage changes the pipeline's own settings, not the local object passed in. The factors
  // used for the expected text are read from there too.
  const ReconstructionSettings& s = pipeline.GetSettings();
  std::ostringstream parameters;
  parameters << "NormalRadius " << 2.2 * s.NormalRadiusFactor << "\nMaxPlaneDistance 2.2\n"
             << "MinCliqueSize 0\nCliqueNeighbourDistance " << 2.2 + 6.0 * sdev << "\n"
             << "MinCellSize " << 2.2 * s.SampleFactor << "\nLocalWeightMaxDist " << 2.2 * s.kappa
             << "\n";
  EXPECT_EQ(ReadTextFile(directory.File("scan_AdaptiveParameters.txt")), parameters.str());
  EXPECT_NEAR(s.MaxPlaneDistance, 2.2, 1e-12);

  CMultiTimer::Record record;
  // The stage times two steps under separate names, and each must have been measured once.
  ASSERT_TRUE(CMultiTimer::Instance().GetRecord("Estimating point cloud statistics 1", record));
  EXPECT_EQ(record.Measurements, 1);
  ASSERT_TRUE(CMultiTimer::Instance().GetRecord("Estimating point cloud statistics 2", record));
  EXPECT_EQ(record.Measurements, 1);
}

// The statistics report needs a write level above 1; the parameters report needs the adaptive
// switch as well. The estimates themselves depend only on the switch and are applied at level 0
// too.
TEST(PointCloudStatisticsStage, WriteLevelAndAdaptiveSwitch)
{
  struct Case
  {
    int WriteLevel;
    bool Adaptive;
    bool StatisticsFile;
    bool ParametersFile;
  };
  const Case cases[] = {
    { 0, true, false, false },
    { 1, true, false, false },
    { 2, true, true, true },
    { 5, false, true, false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(
      ::testing::Message() << "write level " << c.WriteLevel << " adaptive " << c.Adaptive);
    TemporaryDirectory directory;
    ReconstructionSettings settings = MakeSettings(directory.Path() + "/", c.WriteLevel);
    settings.AdaptiveParameters = c.Adaptive;
    // A marker that the estimate from the row cloud does not produce, so it shows whether the
    // stage replaced the radius.
    settings.NormalRadius = 123.0;
    StagePipeline pipeline;
    StandardStreamCapture capture;
    pipeline.BeginReconstruction(settings, MakeRowCloud());
    ASSERT_TRUE(pipeline.ComputePointCloudStatistics());
    EXPECT_EQ(FileExists(directory.File("scan_PointCloudStatistics.txt")), c.StatisticsFile);
    EXPECT_EQ(FileExists(directory.File("scan_AdaptiveParameters.txt")), c.ParametersFile);
    // Compares two truth values: the marker must survive exactly when the adaptive switch is off.
    EXPECT_EQ(pipeline.GetSettings().NormalRadius == 123.0, !c.Adaptive);
  }
}

// The blocks share one folder and build on each other: the "old" report from the first is still
// there for the second and third, and the raw file is written only after its absence was tested.
TEST(PointCloudStatisticsStage, ResumeReadAndUnwritableReports)
{
  TemporaryDirectory directory;
  ReconstructionSettings settings = MakeSettings(directory.Path() + "/", 2);
  settings.AdaptiveParameters = false;
  // An existing statistics report with adaptive parameters off: nothing at all is done, not even
  // a look at the cloud.
  WriteTextFile(directory.File("scan_PointCloudStatistics.txt"), "old");
  {
    StagePipeline pipeline;
    StandardStreamCapture capture;
    // An empty cloud makes the stage fail when it is looked at, so success here shows that the
    // stage returned early.
    pipeline.BeginReconstruction(settings, MakeCloudOf({}));
    EXPECT_TRUE(pipeline.ComputePointCloudStatistics());
    EXPECT_EQ(capture.Output(), "");
    EXPECT_EQ(ReadTextFile(directory.File("scan_PointCloudStatistics.txt")), "old");
  }

  // Without an input cloud the stage reads the raw file, and fails without one.
  settings.AdaptiveParameters = true;
  {
    StagePipeline pipeline;
    // Assigning the settings directly, without BeginReconstruction, leaves the pipeline without an
    // input cloud, which sends the stage to the raw file.
    pipeline.GetSettings() = settings;
    ToolkitMessages messages;
    StandardStreamCapture capture;
    EXPECT_FALSE(pipeline.ComputePointCloudStatistics());
    // The reader may say more first; the stage's own line ends the story.
    const std::string expected = "Could not read " + directory.File("scan_raw.vtk") + "\n";
    const std::string error = capture.Error();
    // Guards the subtraction below: the sizes are unsigned, so a shorter text would wrap around
    // and make substr throw.
    ASSERT_GE(error.size(), expected.size()) << error;
    EXPECT_EQ(error.substr(error.size() - expected.size()), expected);
  }
  ASSERT_TRUE(WriteLegacyPolyData(directory.File("scan_raw.vtk"), MakeRowCloud()));
  {
    StagePipeline pipeline;
    pipeline.GetSettings() = settings;
    StandardStreamCapture capture;
    // The "old" report still exists, but with adaptive parameters on it does not end the stage,
    // because the estimates have to be computed again.
    EXPECT_TRUE(pipeline.ComputePointCloudStatistics()) << capture.Error();
    // The cloud read from the file stays in the pipeline as its input cloud.
    ASSERT_NE(pipeline.GetInputCloud(), nullptr);
    EXPECT_EQ(pipeline.GetInputCloud()->GetNumberOfPoints(), 5);
    EXPECT_NEAR(pipeline.GetSettings().MaxPlaneDistance, 2.2, 1e-12);
  }

  // Reports that cannot be written are reported; the stage still succeeds with its estimates.
  settings.OutputDir = directory.File("missing/");
  {
    // The new OutputDir does not exist, so both writes fail. The order of the two messages is part
    // of the check: parameters first, then statistics.
    StagePipeline pipeline;
    StandardStreamCapture capture;
    pipeline.BeginReconstruction(settings, MakeRowCloud());
    EXPECT_TRUE(pipeline.ComputePointCloudStatistics());
    EXPECT_EQ(capture.Error(),
      "Could not write to " + directory.File("missing/scan_AdaptiveParameters.txt") + "\n" +
        "Could not write to " + directory.File("missing/scan_PointCloudStatistics.txt") + "\n");
    EXPECT_NEAR(pipeline.GetSettings().MaxPlaneDistance, 2.2, 1e-12);
  }
}

// The write level of 2 would allow both reports, so the missing statistics file shows that the
// stage stops before writing.
TEST(PointCloudStatisticsStage, BadCloudsFailWithOneMessage)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* Name;
    std::vector<double> Points;
    const char* Message;
  };
  // The stage words its messages differently from the stand-alone estimator and does not complain
  // about fewer than five points: the NaN cloud has three. A single point has no neighbour to
  // measure to, and thirty equal numbers are ten coinciding points, so both get the same message.
  const Case cases[] = {
    { "empty", {}, "No points in the input cloud\n" },
    { "one point", { 1, 2, 3 },
      "The input cloud has no two distinct points; the point spacing is undefined\n" },
    { "identical points", std::vector<double>(30, 0.5),
      "The input cloud has no two distinct points; the point spacing is undefined\n" },
    { "NaN", { 0, 0, 0, 1, 0, 0, nan, 1, 1 },
      "The input cloud has non-finite point coordinates\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TemporaryDirectory directory;
    StagePipeline pipeline;
    StandardStreamCapture capture;
    pipeline.BeginReconstruction(MakeSettings(directory.Path() + "/", 2), MakeCloudOf(c.Points));
    EXPECT_FALSE(pipeline.ComputePointCloudStatistics());
    EXPECT_EQ(capture.Error(), c.Message);
    EXPECT_FALSE(FileExists(directory.File("scan_PointCloudStatistics.txt")));
    // Nothing reached the settings.
    EXPECT_EQ(pipeline.GetSettings().NormalRadius, ReconstructionSettings().NormalRadius);
  }
}

}
