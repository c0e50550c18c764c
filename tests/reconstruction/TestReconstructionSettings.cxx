/*
 * Checks how reconstruction settings are preset by input type, how a pipeline writes them out as a
 * text report, and what a new pipeline holds. The report tests change settings through the
 * pipeline's own settings object, have it write a file, then read that file back and compare it
 * line by line. Temporary folders keep these files apart, and the failure case captures stderr
 * instead. No reconstruction stage is run.
 */
#include "reconstruction/CReconstructionPipeline.h"
#include "reconstruction/ReconstructionSettings.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

namespace
{
// Splits at newlines and drops them, so text with and without a final newline gives the same
// result.
std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
  {
    lines.push_back(line);
  }
  return lines;
}
}

TEST(ReconstructionSettings, InputTypePresetSetsTheThreeFlags)
{
  struct PresetCase
  {
    int Type;
    bool Estimate, Components, Reference;
  };
  // Types 1, 3 and 4 share one combination, and types 2 and 5 share another.
  const PresetCase cases[] = { { 0, true, true, false }, { 1, true, true, true },
    { 2, false, false, true }, { 3, true, true, true }, { 4, true, true, true },
    { 5, false, false, true } };
  for (const PresetCase& c : cases)
  {
    SCOPED_TRACE(c.Type);
    // Fresh settings for each case, so a flag set by the previous type cannot hide one that was
    // not written.
    ReconstructionSettings settings;
    SetInputType(settings, c.Type);
    EXPECT_EQ(settings.InputType, c.Type);
    EXPECT_EQ(settings.EstimateNormals, c.Estimate);
    EXPECT_EQ(settings.ConnectedComponentAnalysis, c.Components);
    EXPECT_EQ(settings.UseReferenceNormalsInVoting, c.Reference);
  }
  // An unknown type is stored and leaves the flags as they were.
  ReconstructionSettings settings;
  // With component analysis still at its default of true, the flags are false, true, true. No
  // known type gives that combination, so falling back to a preset would show.
  settings.EstimateNormals = false;
  settings.UseReferenceNormalsInVoting = true;
  SetInputType(settings, 7);
  EXPECT_EQ(settings.InputType, 7);
  EXPECT_FALSE(settings.EstimateNormals);
  EXPECT_TRUE(settings.ConnectedComponentAnalysis);
  EXPECT_TRUE(settings.UseReferenceNormalsInVoting);
}

TEST(ParameterReport, WritesEveryReportedFieldInOrder)
{
  TestSupport::TemporaryDirectory folder;
  CReconstructionPipeline pipeline;
  // Must stay a reference: changes to a copy would not reach the report.
  ReconstructionSettings& s = pipeline.GetSettings();
  s.OutputDir = folder.Path() + "/";
  s.InputDir = "in/";
  s.InputName = "in/scan.ply";
  s.ShortInputName = "scan";
  s.WriteLevel = 0;
  SetInputType(s, 2);
  // Reals are reported with six significant digits, so this becomes 0.123457, and the beta of 1e-7
  // below becomes 1e-07.
  s.NormalRadius = 0.123456789;
  s.NormalSearchMode = 1;
  s.DistanceMode = 6; // no description: the line ends at the colon
  s.PriorType = 1;
  s.Optimisation = 0;
  s.GlobalBeta = 1e-7;
  // Must appear in full; six-digit floating-point output would give 2e+06.
  s.MaxVolumeSize = 2000000;
  s.AggresiveCrop = true;
  pipeline.WriteParameterReport();

  // Fields not set above show their defaults, so changing a default or adding a field means
  // updating this list.
  const std::vector<std::string> expected = { "Output dir " + folder.Path() + "/", "Input dir in/",
    "Input name in/scan.ply", "Short input name scan", "WriteLevel 0", "Calibration Dir ",
    "InputType 2: Points with good normals. Points can be noise/outliers but still have good "
    "normal estimates",
    "Signed Distance 1", "EstimateNormals 0", "ConnectedComponentAnalysis 0",
    "UseReferenceNormalsInVoting 1", "ScaleInput 0", "Normal radius 0.123457 (estimated)",
    "Normal radius factor 2.5", "NormalSearchMode 1: search for NormalPointsPerNormal",
    "NormalPointsPerNormal 5", "Max3rdEigenval 10", "MaxPlaneDistance 1 (estimated)",
    "MinCliquePercent 0.01", "MinCliqueSize 500 (estimated)", "MinCellSize 2.5 (estimated)",
    "LargestCliqueOnly 0", "CliqueNeighbourDistance 2.5 (estimated)", "SampleSpace -1", "kappa 3",
    "LocalWeightMaxDist 3 (estimated)", "SampleFactor 2", "PadVoxels 5", "ShrinkBoundingVolume 1",
    "BandedICM 1", "DistanceMode 6:", "Polygoniser 1", "NumberOfDistances 5",
    "PriorType 1: Difference of voxel values", "UseLocalWeights 0", "WeightMode 1",
    "MaxIterations 1000", "GlobalBeta 1e-07", "CellSizeFactor 2", "UseLeavePatchOut 0",
    "AddNoise 0", "NoiseNature 0", "MultiLevel 0", "MaxVolumeSize 2000000", "Remesh 1",
    "Remesh to target edge lengths 0", "CloneTextures 0", "Optimisation 0: ICM",
    "AdaptiveParameters 1", "AggresiveCrop 1" };
  const std::string text = TestSupport::ReadTextFile(folder.File("scan_parameters.txt"));
  EXPECT_EQ(Lines(text), expected);
  // The line comparison cannot notice a missing final newline, so it is checked separately.
  EXPECT_EQ(text.back(), '\n');
}

TEST(ParameterReport, UnknownTypeAndNoEstimateMark)
{
  TestSupport::TemporaryDirectory folder;
  CReconstructionPipeline pipeline;
  ReconstructionSettings& s = pipeline.GetSettings();
  SetInputType(s, 7);
  // Turning this off removes the "(estimated)" mark from the six values that carry it in the full
  // report above.
  s.AdaptiveParameters = false;
  const std::string name = folder.File("report.txt");
  // A second report replaces the first.
  TestSupport::WriteTextFile(name, std::string(10000, 'x'));
  // If the old content were overwritten without truncation, leftover x characters would follow the
  // last newline as a 51st line.
  pipeline.WriteParameterReport(name);
  const std::vector<std::string> lines = Lines(TestSupport::ReadTextFile(name));
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[6], "InputType 7:");
  EXPECT_EQ(lines[12], "Normal radius 2");
  EXPECT_EQ(lines[17], "MaxPlaneDistance 1");
  EXPECT_EQ(lines[19], "MinCliqueSize 500");
  EXPECT_EQ(lines[20], "MinCellSize 2.5");
  EXPECT_EQ(lines[22], "CliqueNeighbourDistance 2.5");
  EXPECT_EQ(lines[25], "LocalWeightMaxDist 3");
  EXPECT_EQ(lines[48], "AdaptiveParameters 0");
}

TEST(ParameterReport, UnwritableFileSaysSo)
{
  CReconstructionPipeline pipeline;
  // Capture has to start before the write; the exact comparison then also rejects extra output on
  // stderr.
  testing::internal::CaptureStderr();
  pipeline.WriteParameterReport("/nonexistent-folder/report.txt");
  EXPECT_EQ(
    testing::internal::GetCapturedStderr(), "Could not write to /nonexistent-folder/report.txt\n");
}

// The pipeline is destroyed with nothing built, so its destructor also has to cope with null
// products.
TEST(CReconstructionPipeline, StartsEmptyAndReleasesItsProducts)
{
  CReconstructionPipeline pipeline;
  EXPECT_EQ(pipeline.GetInputCloud(), nullptr);
  EXPECT_EQ(pipeline.GetNormalData(), nullptr);
  EXPECT_EQ(pipeline.GetDistanceField(), nullptr);
  EXPECT_EQ(pipeline.GetFullSurface(), nullptr);
  EXPECT_EQ(pipeline.GetSurface(), nullptr);
  EXPECT_EQ(pipeline.GetAggressiveCroppedSurface(), nullptr);
  EXPECT_DOUBLE_EQ(pipeline.GetSettings().IsoValue, 0.0);
}

}
