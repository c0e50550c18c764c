// The normal estimation stage as a reconstruction runs it (statistics and adaptive parameters
// first, then PCA normals, voting orientation and noise removal), checked on analytic shapes
// whose true normals are known in closed form, and its branches, files and resume rules.

#include "common/CMultiTimer.h"
#include "io/GeometryFiles.h"
#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"
#include "support/NormalsSupport.h"
#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"
#include "vtkExtensionLib/CPointNeighbourSearch.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace tessela
{

using namespace TestSupport;

namespace
{
// The quality asked of the whole stage on noisy analytic shapes: this share of the surviving
// normals within this angle of the true normal line.
constexpr double RequiredShareWithinAngle = 0.99;
constexpr double QualityAngleDegrees = 10.0;

// Gaussian noise of 0.5 % of the radius, a typical laser scan relative to the object size.
constexpr double RelativeNoise = 0.005;

class StagePipeline : public CReconstructionPipeline
{
public:
  using CReconstructionPipeline::BeginReconstruction;
};

ReconstructionSettings MakeSettings(int inputType, const std::string& outputDir = std::string())
{
  ReconstructionSettings settings;
  SetInputType(settings, inputType);
  settings.WriteLevel = 0;
  settings.OutputDir = outputDir;
  settings.ShortInputName = "scan";
  return settings;
}

struct StageResult
{
  bool StatisticsOk = false;
  bool NormalsOk = false;
  std::string Output;
  std::string Error;
};

// The first two stages of a reconstruction of cloud, with their printing captured.
StageResult RunStages(StagePipeline& pipeline,
  const ReconstructionSettings& settings,
  vtkPolyData* cloud)
{
  StageResult result;
  StandardStreamCapture capture;
  pipeline.BeginReconstruction(settings, cloud);
  result.StatisticsOk = pipeline.ComputePointCloudStatistics();
  result.NormalsOk = result.StatisticsOk && pipeline.ComputeOrientedNormals();
  result.Output = capture.Output();
  result.Error = capture.Error();
  return result;
}

void SphereNormal(const double p[3], double n[3])
{
  n[0] = p[0];
  n[1] = p[1];
  n[2] = p[2];
}

// The number of normals of cloud that do not lie in the same half space as the reference
// normal of the input point at the same position.
int CountDisagreeing(vtkPolyData* cloud, vtkPolyData* input)
{
  CPointNeighbourSearch search(input->GetPoints());
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  vtkDataArray* reference = input->GetPointData()->GetNormals();
  int disagreeing = 0;
  double p[3];
  double n[3];
  double r[3];
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    cloud->GetPoint(i, p);
    normals->GetTuple(i, n);
    reference->GetTuple(search.FindClosestPoint(p), r);
    disagreeing += vtkMath::Dot(n, r) > 0.0 ? 0 : 1;
  }
  return disagreeing;
}
}

TEST(NormalStageQuality, NoisySphereOfBarePointsGetsAccurateInwardNormals)
{
  auto cloud = MakeSphereCloud(20000, 1.0, RelativeNoise * 1.0, 11);
  StagePipeline pipeline;
  const StageResult result = RunStages(pipeline, MakeSettings(0), cloud);
  ASSERT_TRUE(result.NormalsOk) << result.Error;
  vtkPolyData* normals = pipeline.GetNormalData();
  ASSERT_NE(normals, nullptr);
  const NormalAgreement agreement = CompareNormals(normals, SphereNormal, QualityAngleDegrees);
  const double share = static_cast<double>(agreement.WithinAngle) / agreement.Count;
  RecordProperty("SurvivingPoints", agreement.Count);
  RecordProperty("ShareWithin10Degrees", std::to_string(share));
  EXPECT_GE(share, RequiredShareWithinAngle)
    << agreement.Count << " surviving points, worst " << agreement.WorstAngleDegrees << " degrees";
  // The geometric vote turns the normals of a curved patch to its concave side: on a sphere of
  // radius 1 every normal must point inwards.
  EXPECT_EQ(agreement.AlongTrueDirection, 0);
  EXPECT_EQ(agreement.AgainstTrueDirection, agreement.Count);
  // Noise removal must not eat the surface.
  EXPECT_GT(agreement.Count, 20000 * 8 / 10);
}

namespace
{
constexpr double TorusMajorRadius = 1.0;
constexpr double TorusMinorRadius = 0.3;

void CheckTorusNormals(vtkPolyData* normals, int inputCount)
{
  const NormalAgreement agreement = CompareNormals(
    normals, [](const double p[3], double n[3]) { TorusNormal(p, TorusMajorRadius, n); },
    QualityAngleDegrees);
  const double share = static_cast<double>(agreement.WithinAngle) / agreement.Count;
  ::testing::Test::RecordProperty("SurvivingPoints", agreement.Count);
  ::testing::Test::RecordProperty("ShareWithin10Degrees", std::to_string(share));
  EXPECT_GE(share, RequiredShareWithinAngle)
    << agreement.Count << " surviving points, worst " << agreement.WorstAngleDegrees << " degrees";
  EXPECT_TRUE(agreement.AlongTrueDirection == 0 || agreement.AgainstTrueDirection == 0)
    << agreement.AlongTrueDirection << " outward and " << agreement.AgainstTrueDirection
    << " inward normals";
  EXPECT_GT(agreement.Count, inputCount * 8 / 10);
}
}

TEST(NormalStageQuality, NoisyScannedTorusGetsAccurateConsistentNormals)
{
  // Rows of points as a scanner delivers them, noise of 0.5 % of the major radius (1.7 % of the
  // tube radius).
  auto cloud = MakeRegularTorusCloud(
    30000, TorusMajorRadius, TorusMinorRadius, RelativeNoise * TorusMajorRadius, 12);
  StagePipeline pipeline;
  const StageResult result = RunStages(pipeline, MakeSettings(0), cloud);
  ASSERT_TRUE(result.NormalsOk) << result.Error;
  CheckTorusNormals(pipeline.GetNormalData(), cloud->GetNumberOfPoints());
}

TEST(NormalStageQuality, NoisyRandomlySampledTorusNeedsAWiderNormalRadius)
{
  // Uniformly random samples: their mean nearest-neighbour distance is only about half the
  // typical spacing, so the default radius of 2.5 mean distances holds about 5 neighbours (as few
  // as 3), too few to average out noise of 0.5 % of the tube radius: about 86 % of the normals
  // are then within 10 degrees. Twice the radius gives the PCA enough points.
  auto cloud =
    MakeTorusCloud(30000, TorusMajorRadius, TorusMinorRadius, RelativeNoise * TorusMinorRadius, 12);
  ReconstructionSettings settings = MakeSettings(0);
  settings.NormalRadiusFactor = 5.0;
  StagePipeline pipeline;
  const StageResult result = RunStages(pipeline, settings, cloud);
  ASSERT_TRUE(result.NormalsOk) << result.Error;
  CheckTorusNormals(pipeline.GetNormalData(), cloud->GetNumberOfPoints());
}

TEST(NormalStageQuality, OutlierClusterIsRemovedAndSurfaceKept)
{
  constexpr int surfaceCount = 20000;
  constexpr int outlierCount = 20;
  auto sphere = MakeSphereCloud(surfaceCount, 1.0, RelativeNoise, 13);
  // A tight blob of outliers half a radius away from the surface.
  std::vector<double> xyz = PointsOf(sphere);
  std::mt19937 random(14);
  std::normal_distribution<double> spread(0.0, 0.01);
  for (int i = 0; i < outlierCount; ++i)
  {
    xyz.push_back(1.5 + spread(random));
    xyz.push_back(0.2 + spread(random));
    xyz.push_back(-0.1 + spread(random));
  }
  auto cloud = MakeCloudOf(xyz);
  StagePipeline pipeline;
  const StageResult result = RunStages(pipeline, MakeSettings(0), cloud);
  ASSERT_TRUE(result.NormalsOk) << result.Error;
  vtkPolyData* normals = pipeline.GetNormalData();
  int surfaceKept = 0;
  int outliersKept = 0;
  double p[3];
  for (vtkIdType i = 0; i < normals->GetNumberOfPoints(); ++i)
  {
    normals->GetPoint(i, p);
    // Ten noise deviations from the sphere separate surface points from the cluster, which lies
    // half a radius away.
    if (DistanceToSphere(p, 1.0) < 10.0 * RelativeNoise)
    {
      ++surfaceKept;
    }
    else
    {
      ++outliersKept;
    }
  }
  const double share = static_cast<double>(surfaceKept) / surfaceCount;
  RecordProperty("SurfaceShareKept", std::to_string(share));
  EXPECT_EQ(outliersKept, 0);
  EXPECT_GE(share, 0.8);
}

TEST(NormalStageQuality, RoughReferenceNormalsDecideTheSign)
{
  // True outward normals, each tilted by a random angle under 60 degrees about a random axis.
  auto sphere = MakeSphereCloud(20000, 1.0, RelativeNoise, 15, true);
  vtkDataArray* normals = sphere->GetPointData()->GetNormals();
  std::mt19937 random(16);
  std::uniform_real_distribution<double> tilt(0.0, vtkMath::RadiansFromDegrees(60.0));
  std::uniform_real_distribution<double> turn(0.0, 2.0 * vtkMath::Pi());
  double n[3];
  double u[3];
  double v[3];
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    normals->GetTuple(i, n);
    vtkMath::Perpendiculars(n, u, v, 0.0);
    const double a = tilt(random);
    const double b = turn(random);
    double tilted[3];
    for (int c = 0; c < 3; ++c)
    {
      tilted[c] = std::cos(a) * n[c] + std::sin(a) * (std::cos(b) * u[c] + std::sin(b) * v[c]);
    }
    normals->SetTuple(i, tilted);
  }
  StagePipeline pipeline;
  const StageResult result = RunStages(pipeline, MakeSettings(1), sphere);
  ASSERT_TRUE(result.NormalsOk) << result.Error;
  EXPECT_NE(result.Output.find("Using input data normals in the voting scheme"), std::string::npos);
  vtkPolyData* oriented = pipeline.GetNormalData();
  ASSERT_GT(oriented->GetNumberOfPoints(), 20000 * 8 / 10);
  EXPECT_EQ(CountDisagreeing(oriented, sphere), 0);
  // The reference wins over the geometric rule, which would have turned them inwards.
  const NormalAgreement agreement = CompareNormals(oriented, SphereNormal, QualityAngleDegrees);
  EXPECT_EQ(agreement.AlongTrueDirection, agreement.Count);
}

namespace
{
// Only the normal stage, on a pipeline whose statistics were set by hand.
StageResult RunNormalStage(StagePipeline& pipeline,
  const ReconstructionSettings& settings,
  vtkPolyData* cloud)
{
  StageResult result;
  StandardStreamCapture capture;
  pipeline.BeginReconstruction(settings, cloud);
  result.StatisticsOk = true;
  result.NormalsOk = pipeline.ComputeOrientedNormals();
  result.Output = capture.Output();
  result.Error = capture.Error();
  return result;
}

bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}
}

TEST(NormalStageBranches, BarePointsAreKeptWhenTheCleanerDropsThemAll)
{
  // A cloud without vertex cells: the cleaner keeps no point that no cell uses.
  auto sphere = MakeSphereCloud(3000, 1.0, 0.0, 31);
  vtkNew<vtkPolyData> bare;
  bare->SetPoints(sphere->GetPoints());
  StagePipeline pipeline;
  const StageResult result = RunStages(pipeline, MakeSettings(0), bare);
  ASSERT_TRUE(result.NormalsOk) << result.Error;
  EXPECT_TRUE(Contains(
    result.Output, "Original number of points 3000 after cleaning 0. Removed 3000 points\n"))
    << result.Output;
  EXPECT_EQ(result.Error, "Cleaner removed all points - we try with the originals instead\n");
  EXPECT_GT(pipeline.GetNormalData()->GetNumberOfPoints(), 2900);
}

TEST(NormalStageBranches, GoodNormalsAreCopiedAsTheyAre)
{
  auto sphere = MakeSphereCloud(500, 1.0, 0.01, 32, true);
  StagePipeline pipeline;
  const StageResult result = RunStages(pipeline, MakeSettings(2), sphere);
  ASSERT_TRUE(result.NormalsOk) << result.Error;
  vtkPolyData* normals = pipeline.GetNormalData();
  EXPECT_EQ(PointsOf(normals), PointsOf(sphere));
  EXPECT_EQ(NormalsOf(normals), NormalsOf(sphere));
  EXPECT_NE(normals, pipeline.GetInputCloud()) << "a copy, not the input itself";
  EXPECT_FALSE(Contains(result.Output, "Compute local PCA"));
  EXPECT_FALSE(Contains(result.Output, "Computing cliques"));
  EXPECT_TRUE(Contains(result.Output, "Estimating normals with input data type 2\n"));
}

TEST(NormalStageBranches, MeshNormalsAreOrientedByCliquesAgainstThemselves)
{
  // True outward normals with 30 % of them flipped: the cliques grow across the flips and each
  // clique's majority, asked of the input itself, turns everything outwards.
  auto sphere = MakeSphereCloud(5000, 1.0, 0.0, 33, true);
  vtkDataArray* normals = sphere->GetPointData()->GetNormals();
  std::mt19937 random(34);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    if (unit(random) < 0.3)
    {
      double n[3];
      normals->GetTuple(i, n);
      normals->SetTuple3(i, -n[0], -n[1], -n[2]);
    }
  }
  for (int type : { 4, 5 })
  {
    SCOPED_TRACE(type);
    ReconstructionSettings settings = MakeSettings(type);
    settings.EstimateNormals = false;
    settings.ConnectedComponentAnalysis = true;
    settings.UseReferenceNormalsInVoting = true;
    StagePipeline pipeline;
    const StageResult result = RunStages(pipeline, settings, sphere);
    ASSERT_TRUE(result.NormalsOk) << result.Error;
    EXPECT_TRUE(Contains(result.Output, "Using input data normals in the voting scheme\n"));
    // Signs change, directions do not: a thousandth of a degree covers the arccosine's
    // magnification of rounding near 1.
    const NormalAgreement agreement = CompareNormals(pipeline.GetNormalData(), SphereNormal, 1e-3);
    EXPECT_EQ(agreement.WithinAngle, agreement.Count);
    EXPECT_EQ(agreement.AlongTrueDirection, agreement.Count);
    EXPECT_GT(agreement.Count, 4900);
  }
}

TEST(NormalStageBranches, MeshWithoutNormalsGetsPCANormalsAndTheGeometricVote)
{
  vtkNew<vtkSphereSource> source;
  source->SetRadius(1.0);
  source->SetThetaResolution(80);
  source->SetPhiResolution(80);
  source->GenerateNormalsOff();
  source->Update();
  StagePipeline pipeline;
  const StageResult result = RunStages(pipeline, MakeSettings(3), source->GetOutput());
  ASSERT_TRUE(result.NormalsOk) << result.Error;
  // The raw mesh serves as reference but has no normals.
  EXPECT_TRUE(Contains(result.Error, "No normals defined for reference poly data\n"))
    << result.Error;
  EXPECT_TRUE(Contains(result.Output, "Compute local PCA"));
  // Facets of an 80 x 80 sphere deviate from it by under a degree; the PCA neighbourhoods span
  // a few facets: 5 degrees.
  const NormalAgreement agreement = CompareNormals(pipeline.GetNormalData(), SphereNormal, 5.0);
  EXPECT_EQ(agreement.WithinAngle, agreement.Count) << agreement.WorstAngleDegrees;
  EXPECT_EQ(agreement.AgainstTrueDirection, agreement.Count) << "inward, by the geometric vote";
  EXPECT_GT(agreement.Count, source->GetOutput()->GetNumberOfPoints() * 8 / 10);
}

TEST(NormalStageBranches, FilesByWriteLevel)
{
  struct Case
  {
    int WriteLevel;
    bool PCAFile;
    bool OrientedFile;
  };
  const Case cases[] = { { 0, false, false }, { 1, false, false }, { 2, false, true },
    { 3, true, true } };
  auto sphere = MakeSphereCloud(2000, 1.0, 0.0, 35);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.WriteLevel);
    TemporaryDirectory directory;
    ReconstructionSettings settings = MakeSettings(0, directory.Path() + "/");
    settings.WriteLevel = c.WriteLevel;
    StagePipeline pipeline;
    const StageResult result = RunStages(pipeline, settings, sphere);
    ASSERT_TRUE(result.NormalsOk) << result.Error;
    EXPECT_EQ(FileExists(directory.File("scan_normals.vtk")), c.PCAFile);
    EXPECT_EQ(FileExists(directory.File("scan_Orientednormals.vtk")), c.OrientedFile);
    if (c.OrientedFile)
    {
      vtkSmartPointer<vtkPolyData> written =
        ReadGeometry(directory.File("scan_Orientednormals.vtk"));
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(written->GetNumberOfPoints(), pipeline.GetNormalData()->GetNumberOfPoints());
      EXPECT_NE(written->GetPointData()->GetNormals(), nullptr);
    }
  }
}

TEST(NormalStageBranches, ResumeRules)
{
  TemporaryDirectory directory;
  ReconstructionSettings settings = MakeSettings(0, directory.Path() + "/");
  auto sphere = MakeSphereCloud(1000, 1.0, 0.0, 36);

  // An oriented cloud from an earlier run and a named input: nothing is done.
  WriteTextFile(directory.File("scan_Orientednormals.vtk"), "earlier");
  settings.InputName = "scan.ply";
  {
    StagePipeline pipeline;
    const StageResult result = RunNormalStage(pipeline, settings, sphere);
    EXPECT_TRUE(result.NormalsOk);
    EXPECT_EQ(pipeline.GetNormalData(), nullptr);
    EXPECT_EQ(result.Output, "");
  }
  // Without an input name the file does not count.
  settings.InputName.clear();
  StagePipeline pipeline;
  StageResult result = RunStages(pipeline, settings, sphere);
  ASSERT_TRUE(result.NormalsOk) << result.Error;
  vtkPolyData* first = pipeline.GetNormalData();
  ASSERT_NE(first, nullptr);
  // Present normals are kept as they are.
  StandardStreamCapture capture;
  EXPECT_TRUE(pipeline.ComputeOrientedNormals());
  EXPECT_EQ(pipeline.GetNormalData(), first);
  EXPECT_EQ(capture.Output(), "");
}

TEST(NormalStageBranches, ReadsTheRawCloudWhenNoInputIsHeld)
{
  TemporaryDirectory directory;
  ReconstructionSettings settings = MakeSettings(0, directory.Path() + "/");
  {
    StagePipeline pipeline;
    pipeline.GetSettings() = settings;
    ToolkitMessages messages;
    StandardStreamCapture capture;
    EXPECT_FALSE(pipeline.ComputeOrientedNormals());
    EXPECT_TRUE(
      Contains(capture.Error(), "Could not read " + directory.File("scan_raw.vtk") + "\n"));
  }
  ASSERT_TRUE(
    WriteLegacyPolyData(directory.File("scan_raw.vtk"), MakeSphereCloud(2000, 1.0, 0.0, 37)));
  settings.NormalRadius = 0.1;
  settings.CliqueNeighbourDistance = 0.1;
  settings.MaxPlaneDistance = 0.05;
  settings.MinCliqueSize = 20;
  StagePipeline pipeline;
  pipeline.GetSettings() = settings;
  StandardStreamCapture capture;
  ASSERT_TRUE(pipeline.ComputeOrientedNormals()) << capture.Error();
  EXPECT_EQ(pipeline.GetInputCloud()->GetNumberOfPoints(), 2000);
  EXPECT_GT(pipeline.GetNormalData()->GetNumberOfPoints(), 1900);
}

TEST(NormalStageBranches, FailuresAndUnknownTypes)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* Name;
    int InputType;
    vtkSmartPointer<vtkPolyData> Cloud;
    const char* Output; // expected on standard output, or empty
    const char* Error;  // expected on standard error, or empty
  };
  const Case cases[] = {
    { "empty cloud", 0, MakeCloudOf({}), "", "No points in the input cloud\n" },
    { "empty mesh", 2, MakeCloudOf({}), "", "No points in the input cloud\n" },
    { "NaN", 0, MakeCloudOf({ 0, 0, 0, nan, 0, 0 }), "",
      "The input cloud has non-finite point coordinates\n" },
    // Four points give at most four normals.
    { "too few points", 0, MakeCloudOf({ 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 }),
      "Less than 5 points in oriented normals cloud\n", "" },
    { "too few good normals", 2, MakeCloudOf({ 0, 0, 0, 1, 0, 0 }, { 0, 0, 1, 0, 0, 1 }),
      "Less than 5 points in oriented normals cloud\n", "" },
    { "good normals missing", 2, MakeSphereCloud(50, 1.0, 0.0, 38), "",
      "No normals in the oriented normals cloud\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TemporaryDirectory directory;
    ReconstructionSettings settings = MakeSettings(c.InputType, directory.Path() + "/");
    settings.WriteLevel = 2;
    settings.NormalRadius = 2.0;
    settings.CliqueNeighbourDistance = 2.0;
    settings.MaxPlaneDistance = 1.5;
    settings.MinCliqueSize = 0;
    StagePipeline pipeline;
    ToolkitMessages messages;
    const StageResult result = RunNormalStage(pipeline, settings, c.Cloud);
    EXPECT_FALSE(result.NormalsOk);
    EXPECT_EQ(pipeline.GetNormalData(), nullptr);
    if (*c.Output)
    {
      EXPECT_TRUE(Contains(result.Output, c.Output)) << result.Output;
    }
    if (*c.Error)
    {
      EXPECT_TRUE(Contains(result.Error, c.Error)) << result.Error;
    }
    EXPECT_FALSE(FileExists(directory.File("scan_Orientednormals.vtk")));
  }

  // A type outside 0..5 computes nothing and leaves the oriented cloud to be read later.
  CMultiTimer::Instance().Reset();
  StagePipeline pipeline;
  const StageResult result =
    RunNormalStage(pipeline, MakeSettings(7), MakeSphereCloud(50, 1.0, 0.0, 39));
  EXPECT_TRUE(result.NormalsOk);
  EXPECT_EQ(pipeline.GetNormalData(), nullptr);
  CMultiTimer::Record record;
  ASSERT_TRUE(CMultiTimer::Instance().GetRecord("Estimating normals", record));
  EXPECT_EQ(record.Measurements, 1);
}

}
