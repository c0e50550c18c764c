#include "vtkExtensionLib/VolumeSizing.h"

#include "support/FieldSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace tessela
{

namespace
{
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

int LineCount(const std::string& text)
{
  int lines = 0;
  for (char c : text)
  {
    lines += c == '\n' ? 1 : 0;
  }
  return lines;
}
}

// ---------------------------------------------------------------------------------------------
// The coarse grid over a bounding box

TEST(ComputeInitialGrid, HundredByFiftyByTwentyBox)
{
  const double bounds[6] = { -10.0, 90.0, 0.0, 50.0, 5.0, 25.0 };
  GridRequest grid;
  ASSERT_TRUE(ComputeInitialGrid(bounds, 8, 5, grid));
  // 20 / 8 = 2.5; 100 / 2.5 + 10 = 50 -> 51; 50 / 2.5 + 10 = 30 -> 31; 20 / 2.5 + 10 = 18 -> 19.
  EXPECT_DOUBLE_EQ(grid.Spacing, 2.5);
  const int expectedExtent[6] = { 0, 51, 0, 31, 0, 19 };
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_EQ(grid.Extent[i], expectedExtent[i]) << "extent entry " << i;
  }
  // Five voxels of 2.5 below each minimum.
  EXPECT_DOUBLE_EQ(grid.Origin[0], -22.5);
  EXPECT_DOUBLE_EQ(grid.Origin[1], -12.5);
  EXPECT_DOUBLE_EQ(grid.Origin[2], -7.5);
  EXPECT_EQ(grid.VoxelCount, 51 * 31 * 19);
}

TEST(ComputeInitialGrid, CoversEveryBoxWithItsMargin)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<double> corner(-100.0, 100.0);
  std::uniform_real_distribution<double> side(0.01, 80.0);
  for (int trial = 0; trial < 50; ++trial)
  {
    double bounds[6];
    for (int axis = 0; axis < 3; ++axis)
    {
      bounds[2 * axis] = corner(random);
      bounds[2 * axis + 1] = bounds[2 * axis] + side(random);
    }
    for (int divisions : { 1, 8, 16 })
    {
      for (int pad : { 0, 5 })
      {
        SCOPED_TRACE("trial " + std::to_string(trial) + ", divisions " + std::to_string(divisions) +
                     ", pad " + std::to_string(pad));
        GridRequest grid;
        ASSERT_TRUE(ComputeInitialGrid(bounds, divisions, pad, grid));
        const double shortest =
          std::min({ bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4] });
        EXPECT_NEAR(grid.Spacing, shortest / divisions, 1e-12 * shortest);
        // Relative slack of the floating-point sums, far below a voxel.
        const double slack = 1e-9 * (1.0 + std::fabs(bounds[0]) + std::fabs(bounds[1]));
        for (int axis = 0; axis < 3; ++axis)
        {
          const double low = grid.Origin[axis];
          const double high = low + grid.Extent[2 * axis + 1] * grid.Spacing;
          EXPECT_NEAR(bounds[2 * axis] - low, pad * grid.Spacing, slack);
          // At least pad voxels beyond the maximum, and less than one voxel more than that.
          EXPECT_GE(high - bounds[2 * axis + 1], pad * grid.Spacing - slack);
          EXPECT_LT(high - bounds[2 * axis + 1], (pad + 1) * grid.Spacing + slack);
        }
      }
    }
  }
}

TEST(ComputeInitialGrid, RefusesBoxesAndOptionsWithoutAGrid)
{
  struct Case
  {
    const char* Name;
    double Bounds[6];
    int Divisions;
    int Pad;
    const char* Reason;
  };
  const Case cases[] = {
    { "flat point set", { 0, 10, 0, 10, 3, 3 }, 8, 5, "side of length 0" },
    { "single point", { 1, 1, 2, 2, 3, 3 }, 8, 5, "side of length 0" },
    { "empty bounds", { 1, -1, 1, -1, 1, -1 }, 8, 5, "side of length 0" },
    { "not a number", { 0, NaN, 0, 10, 0, 10 }, 8, 5, "not finite" },
    { "infinite", { -Infinity, 10, 0, 10, 0, 10 }, 8, 5, "not finite" },
    { "no divisions", { 0, 10, 0, 10, 0, 10 }, 0, 5, "division" },
    { "negative margin", { 0, 10, 0, 10, 0, 10 }, 8, -1, "margin" },
    { "too many samples", { 0, 1e6, 0, 1e6, 0, 1 }, 16, 5, "more samples" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    GridRequest grid;
    std::string whyNot;
    EXPECT_FALSE(ComputeInitialGrid(c.Bounds, c.Divisions, c.Pad, grid, &whyNot));
    EXPECT_NE(whyNot.find(c.Reason), std::string::npos) << whyNot;
  }
}

// ---------------------------------------------------------------------------------------------
// Sign changes in a slice

TEST(SliceChangesSign, NeedsAStrictlyPositiveAndAStrictlyNegativeValue)
{
  const int dimensions[3] = { 4, 3, 2 };
  const double origin[3] = { 0, 0, 0 };
  const auto zeros =
    TestSupport::MakeSampledField(dimensions, origin, 1.0, [](const double*) { return 0.0; });
  const auto positiveAndZeros = TestSupport::MakeSampledField(
    dimensions, origin, 1.0, [](const double* x) { return x[0] > 1.5 ? 1.0 : 0.0; });
  const auto negativeAndZeros = TestSupport::MakeSampledField(
    dimensions, origin, 1.0, [](const double* x) { return x[1] > 0.5 ? -1.0 : 0.0; });
  for (int axis = 0; axis < 3; ++axis)
  {
    for (int slice = 0; slice < dimensions[axis]; ++slice)
    {
      SCOPED_TRACE("axis " + std::to_string(axis) + ", slice " + std::to_string(slice));
      EXPECT_FALSE(SliceChangesSign(zeros, axis, slice));
      EXPECT_FALSE(SliceChangesSign(positiveAndZeros, axis, slice));
      EXPECT_FALSE(SliceChangesSign(negativeAndZeros, axis, slice));
    }
  }
}

TEST(SliceChangesSign, VisitsTheSliceAcrossTheGivenAxis)
{
  // One negative sample at (i, j, k) = (2, 1, 1) in a positive field: exactly the slices through
  // it change sign, so a mix-up of axes or strides shows at once.
  const int dimensions[3] = { 4, 3, 2 };
  const double origin[3] = { 0, 0, 0 };
  const auto field = TestSupport::MakeSampledField(dimensions, origin, 1.0,
    [](const double* x) { return (x[0] == 2.0 && x[1] == 1.0 && x[2] == 1.0) ? -1.0 : 1.0; });
  const int negativeAt[3] = { 2, 1, 1 };
  for (int axis = 0; axis < 3; ++axis)
  {
    for (int slice = 0; slice < dimensions[axis]; ++slice)
    {
      SCOPED_TRACE("axis " + std::to_string(axis) + ", slice " + std::to_string(slice));
      EXPECT_EQ(SliceChangesSign(field, axis, slice), slice == negativeAt[axis]);
    }
  }
  // Outside the grid, or without a field, there is nothing to change sign.
  EXPECT_FALSE(SliceChangesSign(field, 0, 4));
  EXPECT_FALSE(SliceChangesSign(field, 2, -1));
  EXPECT_FALSE(SliceChangesSign(field, 3, 0));
  EXPECT_FALSE(SliceChangesSign(nullptr, 0, 0));
}

// ---------------------------------------------------------------------------------------------
// Bounds of the zero level

TEST(FindSurfaceBounds, SphereInsideTheGrid)
{
  // Grid nodes at integer coordinates -10..10; the centre lies on a node, so every slice through
  // the open ball holds a node inside it (on the line through the centre) and corners outside.
  const int dimensions[3] = { 21, 21, 21 };
  const double origin[3] = { -10, -10, -10 };
  const double center[3] = { 1, -2, 0 };
  const auto field = TestSupport::MakeSphereDistanceField(dimensions, origin, 1.0, center, 4.5);
  double bounds[6];
  bool found[6];
  ASSERT_TRUE(FindSurfaceBounds(field, bounds, found));
  // The outermost nodes strictly within 4.5 of the centre on each axis.
  const double expected[6] = { -3, 5, -6, 2, -4, 4 };
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_TRUE(found[i]) << "entry " << i;
    EXPECT_DOUBLE_EQ(bounds[i], expected[i]) << "entry " << i;
  }
}

TEST(FindSurfaceBounds, ZeroLevelThroughAnEndSliceLeavesThatSideOpen)
{
  const int dimensions[3] = { 21, 21, 21 };
  const double origin[3] = { -10, -10, -10 };
  const double center[3] = { -8, 0, 0 };
  const auto field = TestSupport::MakeSphereDistanceField(dimensions, origin, 1.0, center, 4.5);
  double bounds[6] = { 111, 111, 111, 111, 111, 111 };
  bool found[6];
  ASSERT_TRUE(FindSurfaceBounds(field, bounds, found));
  // Slice x = -10 cuts the ball, so the crossing may go on below the grid.
  EXPECT_FALSE(found[0]);
  EXPECT_EQ(bounds[0], 111) << "an entry not found is left alone";
  EXPECT_TRUE(found[1]);
  EXPECT_DOUBLE_EQ(bounds[1], -4);
  for (int i = 2; i < 6; ++i)
  {
    EXPECT_TRUE(found[i]) << "entry " << i;
    EXPECT_DOUBLE_EQ(bounds[i], i % 2 == 0 ? -4 : 4) << "entry " << i;
  }
}

TEST(FindSurfaceBounds, FieldWithoutCrossingOrValues)
{
  const int dimensions[3] = { 5, 5, 5 };
  const double origin[3] = { 0, 0, 0 };
  const auto positive =
    TestSupport::MakeSampledField(dimensions, origin, 1.0, [](const double*) { return 2.0; });
  double bounds[6];
  bool found[6];
  ASSERT_TRUE(FindSurfaceBounds(positive, bounds, found));
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_FALSE(found[i]) << "entry " << i;
  }

  testing::internal::CaptureStderr();
  EXPECT_FALSE(FindSurfaceBounds(nullptr, bounds, found));
  EXPECT_EQ(LineCount(testing::internal::GetCapturedStderr()), 1);
}

// ---------------------------------------------------------------------------------------------
// The grid of the next refinement level

class EstimateNextVolumeTest : public testing::Test
{
protected:
  // Points on the sphere of radius 10 around the origin.
  void SetUp() override { this->Points = TestSupport::MakeSphereCloud(2000, 10.0, 0.0, 3, true); }

  // A field of spacing 1 over [-16, 16]^3 whose zero level is the sphere of the given radius.
  static vtkSmartPointer<vtkImageData> SphereField(double radius)
  {
    const int dimensions[3] = { 33, 33, 33 };
    const double origin[3] = { -16, -16, -16 };
    const double center[3] = { 0, 0, 0 };
    return TestSupport::MakeSphereDistanceField(dimensions, origin, 1.0, center, radius);
  }

  int Estimate(vtkImageData* field, int maxVolumeSize, double minCellSize)
  {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RefinementLimits limits;
    limits.ShrinkBoundingVolume = this->ShrinkBoundingVolume;
    limits.PadVoxels = this->PadVoxels;
    limits.MaxVolumeSize = maxVolumeSize;
    limits.MinCellSize = minCellSize;
    GridRequest next;
    const int count = EstimateNextVolume(field, this->Points, limits, next);
    if (count >= 0)
    {
      EXPECT_EQ(next.VoxelCount, count);
      std::copy(next.Extent, next.Extent + 6, this->Extent);
      std::copy(next.Origin, next.Origin + 3, this->Origin);
      this->Spacing = next.Spacing;
    }
    this->Output = testing::internal::GetCapturedStdout();
    this->Errors = testing::internal::GetCapturedStderr();
    return count;
  }

  void ExpectExtents(int ex, int ey, int ez) const
  {
    const int expected[6] = { 0, ex, 0, ey, 0, ez };
    for (int i = 0; i < 6; ++i)
    {
      EXPECT_EQ(this->Extent[i], expected[i]) << "extent entry " << i;
    }
  }

  bool ShrinkBoundingVolume = true;
  int PadVoxels = 5;
  vtkSmartPointer<vtkPolyData> Points;
  int Extent[6] = { -7, -7, -7, -7, -7, -7 };
  double Spacing = -7.0;
  double Origin[3] = { -7.0, -7.0, -7.0 };
  std::string Output;
  std::string Errors;
};

TEST_F(EstimateNextVolumeTest, WithoutShrinkingSplitsEveryVoxel)
{
  this->ShrinkBoundingVolume = false;
  const int dimensions[3] = { 41, 21, 11 };
  const double origin[3] = { 3.0, -7.0, 0.5 };
  const auto field =
    TestSupport::MakeSampledField(dimensions, origin, 2.0, [](const double*) { return 1.0; });
  // The minimum cell size does not apply without shrinking.
  EXPECT_EQ(this->Estimate(field, 10000000, 5.0), 64000);
  EXPECT_EQ(this->Output, "Estimating new volume without shrinking\n");
  this->ExpectExtents(80, 40, 20);
  EXPECT_DOUBLE_EQ(this->Spacing, 1.0);
  for (int axis = 0; axis < 3; ++axis)
  {
    EXPECT_DOUBLE_EQ(this->Origin[axis], origin[axis]);
  }
}

TEST_F(EstimateNextVolumeTest, WithoutShrinkingKeepsTheOldSamplesWhateverTheRounding)
{
  // Here the box side over the half spacing evaluates just below 20 in floating point; the
  // refined grid must still reach the far side: 2 (n - 1) + 1 samples.
  this->ShrinkBoundingVolume = false;
  const int dimensions[3] = { 11, 11, 11 };
  const double origin[3] = { 0.3, 0.3, 0.3 };
  const auto field =
    TestSupport::MakeSampledField(dimensions, origin, 0.2, [](const double*) { return 1.0; });
  EXPECT_EQ(this->Estimate(field, 10000000, 0.0), 8000);
  this->ExpectExtents(20, 20, 20);
  EXPECT_DOUBLE_EQ(this->Spacing, 0.1);
}

TEST_F(EstimateNextVolumeTest, ShrinkingWidensThePointBoxToTheZeroLevel)
{
  // The zero level (radius 12) reaches beyond the points (radius 10): the nodes at +-11 are the
  // outermost crossings, so the box is [-11, 11]^3. At spacing 0.5 with 5 voxels of margin:
  // int(22 / 0.5 + 10) + 1 = 55 voxels per axis.
  const auto field = SphereField(12.0);
  EXPECT_EQ(this->Estimate(field, 10000000, 0.1), 55 * 55 * 55);
  EXPECT_EQ(this->Output, "Estimating new volume with shrinking\n");
  this->ExpectExtents(55, 55, 55);
  EXPECT_DOUBLE_EQ(this->Spacing, 0.5);
  for (int axis = 0; axis < 3; ++axis)
  {
    EXPECT_DOUBLE_EQ(this->Origin[axis], -11.0 - 5 * 0.5);
  }
}

TEST_F(EstimateNextVolumeTest, ShrinkingKeepsThePointBoxAroundAnInnerZeroLevel)
{
  const auto field = SphereField(6.0);
  double points[6];
  this->Points->GetBounds(points);
  const int count = this->Estimate(field, 10000000, 0.1);
  for (int axis = 0; axis < 3; ++axis)
  {
    const double side = points[2 * axis + 1] - points[2 * axis];
    EXPECT_DOUBLE_EQ(this->Origin[axis], points[2 * axis] - 5 * 0.5);
    EXPECT_EQ(this->Extent[2 * axis + 1], static_cast<int>(side / 0.5 + 10) + 1);
  }
  EXPECT_EQ(count, this->Extent[1] * this->Extent[3] * this->Extent[5]);
}

TEST_F(EstimateNextVolumeTest, ZeroLevelThroughTheLowestSliceKeepsThePointMinimum)
{
  // The zero level leaves the grid at x = -16, so only the points bound the box there; it still
  // widens the upper x side and the y and z sides to +-11.
  const int dimensions[3] = { 33, 33, 33 };
  const double origin[3] = { -16, -16, -16 };
  const double center[3] = { -14, 0, 0 };
  const auto field = TestSupport::MakeSphereDistanceField(dimensions, origin, 1.0, center, 11.5);
  double points[6];
  this->Points->GetBounds(points);
  this->Estimate(field, 10000000, 0.1);
  EXPECT_DOUBLE_EQ(this->Origin[0], points[0] - 2.5);
  EXPECT_DOUBLE_EQ(this->Origin[1], -11.0 - 2.5);
  EXPECT_DOUBLE_EQ(this->Origin[2], -11.0 - 2.5);
  // Upper x bound: the points' maximum 10 > the crossing at -3.
  EXPECT_EQ(this->Extent[1], static_cast<int>((points[1] - points[0]) / 0.5 + 10) + 1);
}

TEST_F(EstimateNextVolumeTest, MinCellSizeClampsTheHalvedSpacing)
{
  const auto field = SphereField(12.0);
  // int(22 / 3 + 10) + 1 = 18 voxels per axis.
  EXPECT_EQ(this->Estimate(field, 10000000, 3.0), 18 * 18 * 18);
  EXPECT_EQ(this->Output, "Estimating new volume with shrinking\n"
                          "cell size hit MinCellSize 3\n");
  EXPECT_DOUBLE_EQ(this->Spacing, 3.0);
  EXPECT_DOUBLE_EQ(this->Origin[0], -11.0 - 15.0);
}

TEST_F(EstimateNextVolumeTest, SpacingGrowsByTenPercentStepsUntilTheBudgetFits)
{
  const auto field = SphereField(12.0);
  const int budget = 20000;
  // The smallest spacing 0.5 * 1.1^m whose padded [-11, 11]^3 box fits the budget.
  double expected = 0.5;
  auto voxels = [](double s) { return std::pow(std::floor(22.0 / s + 10.0) + 1.0, 3); };
  while (voxels(expected) > budget)
  {
    expected *= 1.1;
  }
  ASSERT_GT(expected, 0.5 * 1.1) << "the case must take several steps";
  const int count = this->Estimate(field, budget, 0.1);
  EXPECT_DOUBLE_EQ(this->Spacing, expected);
  EXPECT_LE(count, budget);
  EXPECT_EQ(count, static_cast<int>(voxels(expected)));
  EXPECT_DOUBLE_EQ(this->Origin[0], -11.0 - 5 * expected);
}

TEST_F(EstimateNextVolumeTest, BudgetBelowTheMarginsAloneEndsInsteadOfGrowingForever)
{
  // However large the voxels, 2 * 5 + 1 = 11 remain per axis: 1331 voxels > 1000.
  const auto field = SphereField(12.0);
  const int count = this->Estimate(field, 1000, 0.1);
  EXPECT_EQ(count, 11 * 11 * 11);
  EXPECT_GT(count, 1000) << "the caller must see that the budget is exceeded";
  this->ExpectExtents(11, 11, 11);
}

TEST_F(EstimateNextVolumeTest, FlatPointSetAndFlatZeroLevel)
{
  // Points in the plane z = 0 and the field z: no slice across z changes sign and every slice
  // across x and y does, end slices included, so the box is the points' own, of height 0. The
  // margins alone give it 2 * 5 + 1 voxels of height; nothing divides by the height.
  this->Points = TestSupport::MakePlaneCloud(500, 10.0, 0.0, 5, true);
  const auto field = TestSupport::MakeSampledField(std::array<int, 3>{ 33, 33, 33 }.data(),
    std::array<double, 3>{ -16, -16, -16 }.data(), 1.0, [](const double* x) { return x[2]; });
  double points[6];
  this->Points->GetBounds(points);
  const int count = this->Estimate(field, 10000000, 0.1);
  EXPECT_EQ(this->Extent[5], 11);
  EXPECT_EQ(this->Extent[1], static_cast<int>((points[1] - points[0]) / 0.5 + 10) + 1);
  EXPECT_DOUBLE_EQ(this->Origin[2], -2.5);
  EXPECT_EQ(count, this->Extent[1] * this->Extent[3] * 11);
}

TEST_F(EstimateNextVolumeTest, RefusesWhatCannotBeRefined)
{
  const int flatDimensions[3] = { 10, 10, 1 };
  const double origin[3] = { 0, 0, 0 };
  const auto flatField =
    TestSupport::MakeSampledField(flatDimensions, origin, 1.0, [](const double*) { return 1.0; });
  const auto zeroSpacing = SphereField(12.0);
  zeroSpacing->SetSpacing(0.0, 0.0, 0.0);
  const auto field = SphereField(12.0);
  const auto cloud = this->Points;
  auto noPoints = vtkSmartPointer<vtkPolyData>::New();

  struct Case
  {
    const char* Name;
    vtkImageData* Field;
    vtkPolyData* Points;
    int Pad;
    bool Shrink;
  };
  const Case cases[] = {
    { "no field", nullptr, cloud, 5, true },
    { "one sample along z", flatField, cloud, 5, false },
    { "one sample along z, shrinking", flatField, cloud, 5, true },
    { "zero spacing", zeroSpacing, cloud, 5, false },
    { "no points", field, noPoints, 5, true },
    { "negative margin", field, cloud, -1, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    this->PadVoxels = c.Pad;
    this->ShrinkBoundingVolume = c.Shrink;
    this->Points = c.Points;
    EXPECT_EQ(this->Estimate(c.Field, 10000000, 0.1), -1);
    EXPECT_EQ(LineCount(this->Errors), 1) << this->Errors;
  }
}

// ---------------------------------------------------------------------------------------------
// The finest spacing refinement can reach

TEST(FinestReachableSpacing, SolvesTheBudgetForTheBox)
{
  struct Case
  {
    const char* Name;
    std::array<double, 6> Bounds;
    int Pad;
    int Budget;
    double MinCellSize;
    double Expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // (100 / s + 2 pad) per axis, multiplied, equals the budget.
  const Case cases[] = {
    { "cube, no margin", { 0, 100, 0, 100, 0, 100 }, 0, 1000000, 0.0, 1.0 },
    { "cube, margin 5", { 0, 100, 0, 100, 0, 100 }, 5, 1000000, 0.0, 100.0 / 90.0 },
    { "flat box", { -50, 50, 0, 100, 3, 3 }, 5, 1000000, 0.0,
      100.0 / (std::sqrt(100000.0) - 10.0) },
    { "minimum cell size above it", { 0, 100, 0, 100, 0, 100 }, 0, 1000000, 2.0, 2.0 },
    { "budget below the widest voxel's grid", { 0, 100, 0, 100, 0, 100 }, 5, 1000, 0.0, 100.0 },
    { "not finite", { 0, nan, 0, 100, 0, 100 }, 0, 1000000, 0.0, 0.0 },
    { "one point", { 1, 1, 2, 2, 3, 3 }, 0, 1000000, 0.0, 0.0 },
    { "no budget", { 0, 100, 0, 100, 0, 100 }, 0, 0, 0.0, 0.0 },
    { "negative margin", { 0, 100, 0, 100, 0, 100 }, -1, 1000000, 0.0, 0.0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    RefinementLimits limits;
    limits.PadVoxels = c.Pad;
    limits.MaxVolumeSize = c.Budget;
    limits.MinCellSize = c.MinCellSize;
    // The bisection's own tolerance is far finer than a millionth.
    EXPECT_NEAR(FinestReachableSpacing(c.Bounds.data(), limits), c.Expected, 1e-9 * c.Expected);
  }
}

// However the budget cuts it, the refined grid over the points is never finer than the bound,
// and the bound is close: the refinement grows its voxels by a tenth at a time.
TEST_F(EstimateNextVolumeTest, NoRefinedGridIsFinerThanTheFinestReachableSpacing)
{
  double bounds[6];
  this->Points->GetBounds(bounds);
  for (const int budget : { 5000, 20000, 60000, 120000 })
  {
    SCOPED_TRACE("budget " + std::to_string(budget));
    RefinementLimits limits;
    limits.PadVoxels = this->PadVoxels;
    limits.MaxVolumeSize = budget;
    const double bound = FinestReachableSpacing(bounds, limits);
    ASSERT_GT(this->Estimate(SphereField(10.0), budget, 0.0), 0);
    EXPECT_GE(this->Spacing, bound);
    EXPECT_LT(this->Spacing, 1.25 * bound);
  }
}

}
