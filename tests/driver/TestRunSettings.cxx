/*
 * Checks how RunOptions are turned into ReconstructionSettings, by MakeSingleScanSettings for a
 * single scan and by MakeMergeLoopSettings for the merge loop. Two constant tables drive the first
 * two tests: one pairs a setter for the options with a reader for the settings, the other holds
 * readers alone, and both compare the result as text. The setters run first one at a time on fresh
 * options and then all together on one object, so their rows must not contradict each other. The
 * remaining tests spell out their cases directly, for an unsigned field and for the merge loop.
 */
#include "driver/RunOptions.h"
#include "driver/RunSettings.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace tessela
{

namespace
{
using TestSupport::AsText;

// A command-line value and the setting it becomes in a single-scan run, read as text so that one
// table holds fields of every type.
struct CarriedOption
{
  const char* Name;
  // A plain function pointer, so a row's lambda may not capture anything; whatever it needs has to
  // be a literal in its body.
  void (*Set)(RunOptions&);
  std::string (*Read)(const ReconstructionSettings&);
  // Has to match the output of AsText exactly: a flag reads "1" or "0", and a factor of 1.5 reads
  // "1.5". An option can also land inverted, as NoPointFit = true does, which is expected to give
  // FitToPoints "0".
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
  { "no-point-fit", [](RunOptions& o) { o.NoPointFit = true; }, [](const ReconstructionSettings& s) { return AsText(s.FitToPoints); }, "0" },
};

// Values a single-scan run fixes whatever its command line says.
struct FixedValue
{
  const char* Name;
  std::string (*Read)(const ReconstructionSettings&);
  const char* Expected;
};

// These expectations belong to a signed run, and no setter in CarriedOptions touches
// SignedDistance. With SignedDistance = 0, UnsignedFieldsAndFieldOnlyOutputs expects other values
// for some of the same fields, such as Remesh 2 instead of 1 and DistanceMode 6 or 7 instead of 2.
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
    // New options for each row, so that a value left by an earlier row cannot make a later one
    // pass.
    RunOptions options;
    options.output = "out.ply";
    c.Set(options);
    // Read returns a std::string, so this compares characters, not pointers. A mismatch does not
    // end the loop, and the remaining rows are still checked.
    EXPECT_EQ(c.Read(MakeSingleScanSettings(options)), c.Expected);
  }
}

TEST(ReconstructionSettings, SingleScanRunFixesItsOwnValues)
{
  // Every option given a value of its own: none of them may reach these settings.
  RunOptions options;
  options.output = "out.ply";
  // The setters run in table order and a later one overwrites an earlier one. Rows that share an
  // option therefore have to agree on its value, as they do for type (2) and NNormal (9);
  // otherwise the "together" loop below would fail for the earlier row.
  for (const CarriedOption& c : CarriedOptions)
  {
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
    // The prefix tells a failure here from one of the same row in the test that sets a single
    // option.
    SCOPED_TRACE(std::string("together: ") + c.Name);
    EXPECT_EQ(c.Read(s), c.Expected);
  }
  // The preset of type 2 without the overridden flag.
  EXPECT_TRUE(s.UseReferenceNormalsInVoting);
}

TEST(ReconstructionSettings, UnsignedFieldsAndFieldOnlyOutputs)
{
  struct UnsignedCase
  {
    int Type;
    int DistanceMode;
  };
  // The expected distance mode depends on the type: 6 for type 0 and 7 for type 5. The other
  // expectations are the same for both.
  for (const UnsignedCase c : { UnsignedCase{ 0, 6 }, UnsignedCase{ 5, 7 } })
  {
    SCOPED_TRACE(c.Type);
    RunOptions options;
    options.output = "out";
    options.type = c.Type;
    options.SignedDistance = 0;
    // Asks for normal estimation, yet EstimateNormals is expected to stay false: the unsigned run
    // wins over an option that overrides the preset in a signed one.
    options.estnorm = 1;
    options.NNormal = 0; // not positive: the search mode stays
    const ReconstructionSettings s = MakeSingleScanSettings(options);
    EXPECT_FALSE(s.EstimateNormals);
    EXPECT_FALSE(s.ConnectedComponentAnalysis);
    EXPECT_EQ(s.Remesh, 2);
    EXPECT_EQ(s.DistanceMode, c.DistanceMode);
    // Here the output is "out", without an extension, and the field is unsigned; the signed runs
    // to "out.ply" above expect 1.
    EXPECT_EQ(s.ExtractSurface, 0);
    EXPECT_EQ(s.NormalSearchMode, 0);
  }
}

TEST(ReconstructionSettings, MergeLoopKeepsItsOwnValues)
{
  RunOptions options;
  options.type = 0;
  // This value and the three below differ from what is expected further down (9 against 2, 5
  // against 100000, 0 against 1, 3 against 0), so an option that leaked into the merge loop would
  // show.
  options.SampleFactor = 9.0;
  options.volsize = 5;
  options.SignedDistance = 0;
  options.isovalue = 3.0;
  const ReconstructionSettings s = MakeMergeLoopSettings(options);
  EXPECT_DOUBLE_EQ(s.SampleFactor, 2.0);
  EXPECT_EQ(s.MaxVolumeSize, 100000);
  EXPECT_EQ(s.SignedDistance, 1);
  EXPECT_DOUBLE_EQ(s.IsoValue, 0.0);
  // From here on the checks pin values whose options this test leaves alone. The radius and
  // distance mode also differ from the single-scan ones, 2.0 against 2.5 and 3 against 2, so the
  // two functions cannot simply share them.
  EXPECT_DOUBLE_EQ(s.NormalRadius, 2.0);
  EXPECT_EQ(s.DistanceMode, 3);
  EXPECT_DOUBLE_EQ(s.GlobalBeta, 0.9);
  EXPECT_FALSE(s.CloneTextures);
  EXPECT_TRUE(s.UseLocalWeights);
}

}
