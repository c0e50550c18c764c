/*
 * Tests how reconstruction settings are built and reported. SetInputType applies the preset of an
 * input type, MakeSingleScanSettings and MakeMergeLoopSettings turn RunOptions into settings, and
 * CReconstructionPipeline writes its settings to a text report. Two tables serve the single-scan
 * tests: one pairs a setter on the options with a reader on the settings, the other lists values
 * those options must not change. The report tests compare lines by position, so the order in which
 * fields are written is part of what is checked.
 */
#include "driver/CReconstructionPipeline.h"
#include "driver/ReconstructionSettings.h"
#include "driver/RunOptions.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
// Line ends are dropped and a final one adds no empty entry: "a\nb\n" and "a\nb" both give two
// lines. A caller that cares about the last line end has to check the text itself.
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
    // In the order of the checks below: EstimateNormals, ConnectedComponentAnalysis and
    // UseReferenceNormalsInVoting.
    bool Estimate, Components, Reference;
  };
  // Types 2 and 5 switch off both normal estimation and component analysis. Type 0 is the only one
  // that leaves the reference normals out of the voting.
  const PresetCase cases[] = { { 0, true, true, false }, { 1, true, true, true },
    { 2, false, false, true }, { 3, true, true, true }, { 4, true, true, true },
    { 5, false, false, true } };
  for (const PresetCase& c : cases)
  {
    SCOPED_TRACE(c.Type);
    // Built anew for each type, so that a flag the preset fails to set cannot be left over from
    // the type before.
    ReconstructionSettings settings;
    SetInputType(settings, c.Type);
    EXPECT_EQ(settings.InputType, c.Type);
    EXPECT_EQ(settings.EstimateNormals, c.Estimate);
    EXPECT_EQ(settings.ConnectedComponentAnalysis, c.Components);
    EXPECT_EQ(settings.UseReferenceNormalsInVoting, c.Reference);
  }
  // An unknown type is stored and leaves the flags as they were.
  ReconstructionSettings settings;
  // Together with the untouched component flag this gives false, true, true, a combination that
  // none of the six presets produces. Whichever preset were applied by mistake, at least one check
  // would fail.
  settings.EstimateNormals = false;
  settings.UseReferenceNormalsInVoting = true;
  SetInputType(settings, 7);
  // The number is kept although it is unknown; the range check on the type belongs to the command
  // line, not to this function.
  EXPECT_EQ(settings.InputType, 7);
  EXPECT_FALSE(settings.EstimateNormals);
  // Not assigned in this test, so the value comes from the defaults of ReconstructionSettings.
  EXPECT_TRUE(settings.ConnectedComponentAnalysis);
  EXPECT_TRUE(settings.UseReferenceNormalsInVoting);
}

namespace
{
using TestSupport::AsText;

// A command-line value and the setting it becomes in a single-scan run, read as text so that one
// table holds fields of every type.
struct CarriedOption
{
  const char* Name;
  // Writes the option's field directly, without the parser, so these rows test only the step from
  // options to settings.
  void (*Set)(RunOptions&);
  // Reads a field that often has another name than the option: xtri becomes CellSizeFactor and
  // volsize becomes MaxVolumeSize. NNormal has two rows because it sets both a count and a search
  // mode.
  std::string (*Read)(const ReconstructionSettings&);
  const char* Expected;
};

// clang-format off
const CarriedOption CarriedOptions[] = {
  { "type", [](RunOptions& o) { o.type = 2; }, [](const ReconstructionSettings& s) { return AsText(s.InputType); }, "2" },
  { "estnorm overrides the preset", [](RunOptions& o) { o.type = 2; o.estnorm = 1; }, [](const ReconstructionSettings& s) { return AsText(s.EstimateNormals); }, "1" },
  { "concomp overrides the preset", [](RunOptions& o) { o.concomp = 0; }, [](const ReconstructionSettings& s) { return AsText(s.ConnectedComponentAnalysis); }, "0" },
  { "largest", [](RunOptions& o) { o.largest = 1; }, [](const ReconstructionSettings& s) { return AsText(s.LargestCliqueOnly); }, "1" },
  { "NNormal: count", [](RunOptions& o) { o.NNormal = 9; }, [](const ReconstructionSettings& s) { return AsText(s.NormalPointsPerNormal); }, "9" },
  { "NNormal: search mode", [](RunOptions& o) { o.NNormal = 9; }, [](const ReconstructionSettings& s) { return AsText(s.NormalSearchMode); }, "1" },
  { "NDist", [](RunOptions& o) { o.NDist = 3; }, [](const ReconstructionSettings& s) { return AsText(s.NumberOfDistances); }, "3" },
  { "prior", [](RunOptions& o) { o.prior = 1; }, [](const ReconstructionSettings& s) { return AsText(s.PriorType); }, "1" },
  { "Padvoxels", [](RunOptions& o) { o.Padvoxels = 7; }, [](const ReconstructionSettings& s) { return AsText(s.PadVoxels); }, "7" },
  { "xtri", [](RunOptions& o) { o.xtri = 1.5; }, [](const ReconstructionSettings& s) { return AsText(s.CellSizeFactor); }, "1.5" },
  { "Beta", [](RunOptions& o) { o.Beta = 0.25; }, [](const ReconstructionSettings& s) { return AsText(s.GlobalBeta); }, "0.25" },
  { "aggresive", [](RunOptions& o) { o.aggresive = true; }, [](const ReconstructionSettings& s) { return AsText(s.AggresiveCrop); }, "1" },
  { "SampleFactor", [](RunOptions& o) { o.SampleFactor = 1.5; }, [](const ReconstructionSettings& s) { return AsText(s.SampleFactor); }, "1.5" },
  { "volsize", [](RunOptions& o) { o.volsize = 12345; }, [](const ReconstructionSettings& s) { return AsText(s.MaxVolumeSize); }, "12345" },
  { "isovalue", [](RunOptions& o) { o.isovalue = 0.5; }, [](const ReconstructionSettings& s) { return AsText(s.IsoValue); }, "0.5" },
};

// Values a single-scan run fixes whatever its command line says.
struct FixedValue
{
  const char* Name;
  // Has no setter beside it, unlike CarriedOption: the row holds for whatever the options table
  // sets.
  std::string (*Read)(const ReconstructionSettings&);
  const char* Expected;
};

// These hold for a signed run, and no row of CarriedOptions clears SignedDistance. The unsigned
// runs tested further down expect other values for DistanceMode, Remesh and ExtractSurface, so a
// row for SignedDistance cannot simply be added to the options table.
const FixedValue SingleScanValues[] = {
  { "SignedDistance", [](const ReconstructionSettings& s) { return AsText(s.SignedDistance); }, "1" },
  { "NormalRadius", [](const ReconstructionSettings& s) { return AsText(s.NormalRadius); }, "2.5" },
  { "DistanceMode", [](const ReconstructionSettings& s) { return AsText(s.DistanceMode); }, "2" },
  { "WriteLevel", [](const ReconstructionSettings& s) { return AsText(s.WriteLevel); }, "0" },
  { "Optimisation", [](const ReconstructionSettings& s) { return AsText(s.Optimisation); }, "0" },
  { "MaxIterations", [](const ReconstructionSettings& s) { return AsText(s.MaxIterations); }, "1000" },
  { "WeightMode", [](const ReconstructionSettings& s) { return AsText(s.WeightMode); }, "1" },
  { "LocalWeightMaxDist", [](const ReconstructionSettings& s) { return AsText(s.LocalWeightMaxDist); }, "3" },
  { "UseLocalWeights", [](const ReconstructionSettings& s) { return AsText(s.UseLocalWeights); }, "1" },
  { "BandedICM", [](const ReconstructionSettings& s) { return AsText(s.BandedICM); }, "1" },
  { "NoiseNature", [](const ReconstructionSettings& s) { return AsText(s.NoiseNature); }, "1" },
  { "MultiLevel", [](const ReconstructionSettings& s) { return AsText(s.MultiLevel); }, "1" },
  { "Remesh", [](const ReconstructionSettings& s) { return AsText(s.Remesh); }, "1" },
  { "AdaptiveParameters", [](const ReconstructionSettings& s) { return AsText(s.AdaptiveParameters); }, "1" },
  { "ExtractSurface", [](const ReconstructionSettings& s) { return AsText(s.ExtractSurface); }, "1" },
};
// clang-format on
}

TEST(ReconstructionSettings, SingleScanRunTakesTheCommandLine)
{
  for (const CarriedOption& c : CarriedOptions)
  {
    SCOPED_TRACE(c.Name);
    // Each row starts from default options, so a setting is traced to one option alone. For
    // example, the Beta row sets 0.25, and GlobalBeta must then read "0.25".
    RunOptions options;
    options.output = "out.ply";
    c.Set(options);
    EXPECT_EQ(c.Read(MakeSingleScanSettings(options)), c.Expected);
  }
}

TEST(ReconstructionSettings, SingleScanRunFixesItsOwnValues)
{
  // Every option given a value of its own: none of them may reach these settings.
  RunOptions options;
  options.output = "out.ply";
  for (const CarriedOption& c : CarriedOptions)
  {
    // The setters pile up on one record, so rows that touch the same option must agree: both rows
    // that set type use 2, and both NNormal rows use 9. A row with a different value would
    // overwrite the earlier one and fail the last loop.
    c.Set(options);
  }
  const ReconstructionSettings s = MakeSingleScanSettings(options);
  for (const FixedValue& c : SingleScanValues)
  {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Read(s), c.Expected);
  }
  // ... while each option still lands when all are given together.
  for (const CarriedOption& c : CarriedOptions)
  {
    SCOPED_TRACE(std::string("together: ") + c.Name);
    // Type 2 presets normal estimation to off, so the estnorm row still proves its override here.
    // The concomp row asks for 0, which the type 2 preset gives anyway; its override shows in the
    // test above, where the type stays at its default.
    EXPECT_EQ(c.Read(s), c.Expected);
  }
  // The preset of type 2 without the overridden flag.
  EXPECT_TRUE(s.UseReferenceNormalsInVoting);
}

// An unsigned distance field changes several settings at once, and this takes precedence over both
// the type's preset and an explicit estnorm.
TEST(ReconstructionSettings, UnsignedFieldsAndFieldOnlyOutputs)
{
  struct UnsignedCase
  {
    int Type;
    int DistanceMode;
  };
  // The two types need different distance modes, 6 for type 0 and 7 for type 5, while the other
  // expectations are the same for both.
  for (const UnsignedCase c : { UnsignedCase{ 0, 6 }, UnsignedCase{ 5, 7 } })
  {
    SCOPED_TRACE(c.Type);
    RunOptions options;
    options.output = "out";
    options.type = c.Type;
    options.SignedDistance = 0;
    // Asks for normal estimation on purpose: the check below expects it to stay off, so the
    // unsigned run has to win over the option.
    options.estnorm = 1;
    options.NNormal = 0; // not positive: the search mode stays
    const ReconstructionSettings s = MakeSingleScanSettings(options);
    EXPECT_FALSE(s.EstimateNormals);
    // Type 0 alone would switch this on, as its preset shows, so for that type the check proves
    // that the unsigned run clears the flag.
    EXPECT_FALSE(s.ConnectedComponentAnalysis);
    EXPECT_EQ(s.Remesh, 2);
    EXPECT_EQ(s.DistanceMode, c.DistanceMode);
    EXPECT_EQ(s.ExtractSurface, 0);
    // Compare the value 1 that an NNormal of 9 gives in the options table: only a positive count
    // selects the search by number of points.
    EXPECT_EQ(s.NormalSearchMode, 0);
  }
}

// The options are given values unlike the expected ones, for example 9 against 2 for the sample
// factor and 5 against 100000 for the volume size, so an option that leaked into the merge loop
// would be seen.
TEST(ReconstructionSettings, MergeLoopKeepsItsOwnValues)
{
  RunOptions options;
  options.type = 0;
  options.SampleFactor = 9.0;
  options.volsize = 5;
  options.SignedDistance = 0;
  options.isovalue = 3.0;
  const ReconstructionSettings s = MakeMergeLoopSettings(options);
  EXPECT_DOUBLE_EQ(s.SampleFactor, 2.0);
  EXPECT_EQ(s.MaxVolumeSize, 100000);
  EXPECT_EQ(s.SignedDistance, 1);
  EXPECT_DOUBLE_EQ(s.IsoValue, 0.0);
  // The loop's radius and distance mode differ from those of a single-scan run, which uses 2.5 and
  // 2.
  EXPECT_DOUBLE_EQ(s.NormalRadius, 2.0);
  EXPECT_EQ(s.DistanceMode, 3);
  EXPECT_DOUBLE_EQ(s.GlobalBeta, 0.9);
  EXPECT_FALSE(s.CloneTextures);
  EXPECT_TRUE(s.UseLocalWeights);
}

TEST(ParameterReport, WritesEveryReportedFieldInOrder)
{
  TestSupport::TemporaryDirectory folder;
  CReconstructionPipeline pipeline;
  // Must stay a reference: the report is written from the pipeline's own settings, and changes to
  // a copy would not reach it.
  ReconstructionSettings& s = pipeline.GetSettings();
  // The trailing slash is needed, because the folder and the short input name are joined as they
  // are. With "scan" the report becomes scan_parameters.txt in this folder.
  s.OutputDir = folder.Path() + "/";
  s.InputDir = "in/";
  s.InputName = "in/scan.ply";
  s.ShortInputName = "scan";
  s.WriteLevel = 0;
  // Comes before the single assignments and sets three flags as well as the type, which the report
  // then shows as 0, 0 and 1.
  SetInputType(s, 2);
  // More digits than the report prints: real numbers appear with six significant digits, here
  // 0.123457.
  s.NormalRadius = 0.123456789;
  s.NormalSearchMode = 1;
  s.DistanceMode = 6; // no description: the line ends at the colon
  s.PriorType = 1;
  s.Optimisation = 0;
  s.GlobalBeta = 1e-7;
  // Large enough to show that whole numbers are written in full; with six significant digits it
  // would read 2e+06.
  s.MaxVolumeSize = 2000000;
  s.AggresiveCrop = true;
  pipeline.WriteParameterReport();

  // One entry for each line of the report, in order. A field without a value still has its line,
  // with the space after the label kept. The "(estimated)" marks are there because
  // AdaptiveParameters is on.
  const std::vector<std::string> expected = { "Output dir " + folder.Path() + "/",
    "Input dir in/", "Input name in/scan.ply", "Short input name scan", "WriteLevel 0",
    "Calibration Dir ",
    "InputType 2: Points with good normals. Points can be noise/outliers but still have good "
    "normal estimates",
    "Signed Distance 1", "EstimateNormals 0", "ConnectedComponentAnalysis 0",
    "UseReferenceNormalsInVoting 1", "ScaleInput 0", "Normal radius 0.123457 (estimated)",
    "Normal radius factor 2.5", "NormalSearchMode 1: search for NormalPointsPerNormal",
    "NormalPointsPerNormal 5", "Max3rdEigenval 10", "MaxPlaneDistance 1 (estimated)",
    "MinCliquePercent 0.01", "MinCliqueSize 500 (estimated)", "MinCellSize 2.5 (estimated)",
    "LargestCliqueOnly 0", "CliqueNeighbourDistance 2.5 (estimated)", "SampleSpace -1",
    "kappa 3", "LocalWeightMaxDist 3 (estimated)", "SampleFactor 2", "PadVoxels 5",
    "ShrinkBoundingVolume 1", "BandedICM 1", "DistanceMode 6:", "Polygoniser 1",
    "NumberOfDistances 5", "PriorType 1: Difference of voxel values", "UseLocalWeights 0",
    "WeightMode 1", "MaxIterations 1000", "GlobalBeta 1e-07", "CellSizeFactor 2",
    "UseLeavePatchOut 0", "AddNoise 0", "NoiseNature 0", "MultiLevel 0",
    "MaxVolumeSize 2000000", "Remesh 1", "Remesh to target edge lengths 0", "CloneTextures 0",
    "Optimisation 0: ICM", "AdaptiveParameters 1", "AggresiveCrop 1" };
  const std::string text = TestSupport::ReadTextFile(folder.File("scan_parameters.txt"));
  // Comparing the whole vectors covers order, count and text at once, so a field added to the
  // report needs its line in the list above and shifts the indices used in the next test.
  EXPECT_EQ(Lines(text), expected);
  // Needed separately because Lines gives the same result with or without a final line end.
  EXPECT_EQ(text.back(), '\n');
}

TEST(ParameterReport, UnknownTypeAndNoEstimateMark)
{
  TestSupport::TemporaryDirectory folder;
  CReconstructionPipeline pipeline;
  ReconstructionSettings& s = pipeline.GetSettings();
  SetInputType(s, 7);
  // Switches off the "(estimated)" mark, so the six lines that carry it in the full report must
  // end at their number here.
  s.AdaptiveParameters = false;
  const std::string name = folder.File("report.txt");
  // A second report replaces the first.
  TestSupport::WriteTextFile(name, std::string(10000, 'x'));
  pipeline.WriteParameterReport(name);
  const std::vector<std::string> lines = Lines(TestSupport::ReadTextFile(name));
  ASSERT_EQ(lines.size(), 50u);
  // Indices count from 0 in the order of the full list above. An unknown type has no description,
  // so its line ends at the colon.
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
  // Capturing has to start before the report is attempted and lasts until GetCapturedStderr, which
  // ends it and returns the text.
  testing::internal::CaptureStderr();
  // Relies on the folder not existing. The call has to return normally, neither throwing nor
  // creating the folder, for the test to reach its check.
  pipeline.WriteParameterReport("/nonexistent-folder/report.txt");
  // Compares the whole captured text, so a second message or a missing line end would fail as
  // well.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
    "Could not write to /nonexistent-folder/report.txt\n");
}

// Before any step has run each product getter returns null, so callers have to check the pointer
// before use. The settings, in contrast, can be read straight after construction.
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
