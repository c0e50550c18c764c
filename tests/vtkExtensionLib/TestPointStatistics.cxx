// Statistics of distance lists and the nearest-neighbour distances of clouds with known spacing.

#include "common/ParallelFor.h"
#include "support/NormalsSupport.h"
#include "support/TestSupport.h"
#include "vtkExtensionLib/PointStatistics.h"

#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tessela
{

using namespace TestSupport;

namespace
{
// Statistics of short lists are exact up to a few roundings of numbers near 1.
constexpr double Exact = 1e-12;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(PointStatistics, DistancesOneToFour)
{
  std::vector<double> values = { 4.0, 1.0, 3.0, 2.0 };
  double mean = -1.0;
  double sdev = -1.0;
  MeanAndSdev(values, mean, sdev);
  EXPECT_NEAR(mean, 2.5, Exact);
  EXPECT_NEAR(sdev, std::sqrt(7.5 - 6.25), Exact);
  double min = -1.0;
  double max = -1.0;
  MinMax(values, min, max);
  EXPECT_EQ(min, 1.0);
  EXPECT_EQ(max, 4.0);
  EXPECT_NEAR(RootMeanSquare(values), std::sqrt(7.5), Exact);

  // The median is the element at trunc(4 * 0.5) = 2 of the sorted list, the upper middle one.
  double median = -1.0;
  Fractile(values, 0.5, median);
  EXPECT_EQ(median, 3.0);
  EXPECT_EQ(values, (std::vector<double>{ 1.0, 2.0, 3.0, 4.0 })) << "the list is sorted in place";
  double low = -1.0;
  Fractile(values, 0.05, low);
  EXPECT_EQ(low, 1.0);
  double high = -1.0;
  Fractile(values, 0.99, high);
  EXPECT_EQ(high, 4.0);

  std::vector<double> unsorted = { 4.0, 1.0, 3.0, 2.0 };
  const DistanceStatistics s = SummariseDistances(unsorted);
  EXPECT_EQ(s.Min, 1.0);
  EXPECT_EQ(s.Max, 4.0);
  EXPECT_NEAR(s.Average, 2.5, Exact);
  EXPECT_NEAR(s.Sdev, std::sqrt(1.25), Exact);
  EXPECT_EQ(s.Median, 3.0);
  EXPECT_NEAR(s.RMS, std::sqrt(7.5), Exact);
  EXPECT_EQ(s.Fractile5, 1.0);
  EXPECT_EQ(s.Fractile95, 4.0);
  EXPECT_EQ(s.Fractile99, 4.0);
}

TEST(PointStatistics, SummaryFractilesAreThoseOfTheSortedList)
{
  // The summary selects its fractiles without sorting; they must be the elements Fractile reads
  // from the sorted list, for lengths where trunc(n * f) falls on either side of a boundary and
  // with many equal values (as equal grid spacings give).
  std::mt19937 random(7);
  std::uniform_int_distribution<int> level(0, 40);
  for (const int length : { 1, 2, 3, 19, 20, 21, 100, 1001 })
  {
    SCOPED_TRACE(length);
    std::vector<double> values(static_cast<size_t>(length));
    for (double& v : values)
    {
      v = 0.25 * level(random);
    }
    std::vector<double> sorted = values;
    double expected[4] = { -1.0, -1.0, -1.0, -1.0 };
    Fractile(sorted, 0.05, expected[0]);
    Fractile(sorted, 0.5, expected[1]);
    Fractile(sorted, 0.95, expected[2]);
    Fractile(sorted, 0.99, expected[3]);
    const DistanceStatistics s = SummariseDistances(values);
    EXPECT_EQ(s.Fractile5, expected[0]);
    EXPECT_EQ(s.Median, expected[1]);
    EXPECT_EQ(s.Fractile95, expected[2]);
    EXPECT_EQ(s.Fractile99, expected[3]);
    EXPECT_EQ(s.Min, sorted.front());
    EXPECT_EQ(s.Max, sorted.back());
  }
}

TEST(PointStatistics, EqualValuesHaveZeroDeviationNotNaN)
{
  // For these values mean of squares minus squared mean rounds to a tiny negative number.
  for (double v : { 0.1, 0.3, 1.7, 1e-8, 12345.678 })
  {
    SCOPED_TRACE(v);
    const std::vector<double> values(7, v);
    double mean = -1.0;
    double sdev = -1.0;
    MeanAndSdev(values, mean, sdev);
    EXPECT_NEAR(mean, v, 1e-15 * v * 8);
    EXPECT_GE(sdev, 0.0);
    EXPECT_LT(sdev, 1e-6 * v);
  }
}

TEST(PointStatistics, EmptyListLeavesResultsUntouched)
{
  std::vector<double> empty;
  double a = 7.0;
  double b = 8.0;
  MeanAndSdev(empty, a, b);
  EXPECT_EQ(a, 7.0);
  EXPECT_EQ(b, 8.0);
  MinMax(empty, a, b);
  EXPECT_EQ(a, 7.0);
  EXPECT_EQ(b, 8.0);
  Fractile(empty, 0.5, a);
  EXPECT_EQ(a, 7.0);
  EXPECT_EQ(RootMeanSquare(empty), 0.0);
  const DistanceStatistics s = SummariseDistances(empty);
  EXPECT_EQ(s.Average, 0.0);
  EXPECT_EQ(s.Median, 0.0);
  EXPECT_EQ(s.Fractile99, 0.0);
}

TEST(PointStatistics, FractileOutsideTheListIsReportedAndLeavesTheResult)
{
  struct Case
  {
    double Fraction;
    bool Valid;
    double Expected;
  };
  const Case cases[] = {
    { 0.0, true, 10.0 },
    { 0.999, true, 50.0 },
    { 1.0, false, 0.0 },  // index 5 of 5 values
    { -0.1, true, 10.0 }, // trunc(-0.5) is 0
    { -0.3, false, 0.0 }, // trunc(-1.5) is -1
    { 2.0, false, 0.0 },
    { NaN, false, 0.0 },
    { std::numeric_limits<double>::infinity(), false, 0.0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Fraction);
    std::vector<double> values = { 50.0, 10.0, 40.0, 20.0, 30.0 };
    double value = -1.0;
    StandardStreamCapture capture;
    Fractile(values, c.Fraction, value);
    if (c.Valid)
    {
      EXPECT_EQ(value, c.Expected);
      EXPECT_EQ(capture.Error(), "");
    }
    else
    {
      EXPECT_EQ(value, -1.0);
      EXPECT_EQ(capture.Error(), "fractile incorrect\n");
    }
  }
}

TEST(NearestNeighbourDistances, TwoPointsOneApart)
{
  auto cloud = MakeCloudOf({ 0.0, 0.0, 0.0, 1.0, 0.0, 0.0 });
  std::vector<double> distances;
  ComputeNearestNeighbourDistances(cloud->GetPoints(), distances);
  EXPECT_EQ(distances, (std::vector<double>{ 1.0, 1.0 }));
  const DistanceStatistics s = SummariseDistances(distances);
  EXPECT_EQ(s.Average, 1.0);
  EXPECT_EQ(s.Sdev, 0.0);
  EXPECT_EQ(s.Fractile5, 1.0);
  EXPECT_EQ(s.Median, 1.0);
  EXPECT_EQ(s.Fractile99, 1.0);
}

TEST(NearestNeighbourDistances, GridSpacingAndDuplicates)
{
  // A 10 x 10 grid of spacing 0.5: every nearest neighbour is 0.5 away. A duplicate of point 0
  // and a far-away pair of points 2 apart add the pair's two distances and nothing for the
  // duplicates.
  std::vector<double> xyz;
  for (int i = 0; i < 10; ++i)
  {
    for (int j = 0; j < 10; ++j)
    {
      xyz.insert(xyz.end(), { 0.5 * i, 0.5 * j, 3.0 });
    }
  }
  xyz.insert(xyz.end(), { 0.0, 0.0, 3.0 });
  xyz.insert(xyz.end(), { 100.0, 0.0, 0.0, 100.0, 2.0, 0.0 });
  auto cloud = MakeCloudOf(xyz);
  std::vector<double> distances;
  ComputeNearestNeighbourDistances(cloud->GetPoints(), distances);
  ASSERT_EQ(distances.size(), 99u + 2u);
  int halves = 0;
  int twos = 0;
  for (double d : distances)
  {
    halves += std::fabs(d - 0.5) < Exact ? 1 : 0;
    twos += std::fabs(d - 2.0) < Exact ? 1 : 0;
  }
  EXPECT_EQ(halves, 99);
  EXPECT_EQ(twos, 2);
}

TEST(NearestNeighbourDistances, SameOnOneAndSeveralThreads)
{
  // A noisy sphere with exact duplicates: blocks of points run on any thread, and the list comes
  // out in point order, so the lists and their summaries are equal bit for bit.
  auto sphere = MakeSphereCloud(30000, 10.0, 0.02, 5);
  vtkPoints* points = sphere->GetPoints();
  for (vtkIdType i = 1; i < points->GetNumberOfPoints(); i += 101)
  {
    points->SetPoint(i, points->GetPoint(i - 1));
  }
  std::vector<std::vector<double>> lists;
  for (const int threads : { 1, 2, 3 })
  {
    SetNumberOfThreads(threads);
    std::vector<double> distances;
    ComputeNearestNeighbourDistances(points, distances);
    lists.push_back(distances);
  }
  SetNumberOfThreads(0);
  // Each duplicate pair adds nothing for either of its points.
  EXPECT_EQ(lists[0].size(), static_cast<size_t>(30000 - 2 * ((30000 - 1 + 100) / 101)));
  EXPECT_EQ(lists[0], lists[1]);
  EXPECT_EQ(lists[0], lists[2]);
}

TEST(NearestNeighbourDistances, DegenerateClouds)
{
  std::vector<double> distances = { 1.0 };
  ComputeNearestNeighbourDistances(nullptr, distances);
  EXPECT_TRUE(distances.empty());
  auto single = MakeCloudOf({ 1.0, 2.0, 3.0 });
  ComputeNearestNeighbourDistances(single->GetPoints(), distances);
  EXPECT_TRUE(distances.empty());
  auto identical = MakeCloudOf({ 1.0, 2.0, 3.0, 1.0, 2.0, 3.0, 1.0, 2.0, 3.0 });
  ComputeNearestNeighbourDistances(identical->GetPoints(), distances);
  EXPECT_TRUE(distances.empty());
}

TEST(NearestNeighbourDistances, RandomPlaneFollowsTheRayleighLaw)
{
  // For uniformly random points of density rho in the plane the nearest-neighbour distance has
  // P(D <= r) = 1 - exp(-rho pi r^2): mean 0.5 / sqrt(rho), median sqrt(ln 2 / (pi rho)). With
  // 20000 points the sampling error of both is about 0.5 %; points near the border of the square
  // lack neighbours outside it and add about 1 %: allow 3 %.
  constexpr int count = 20000;
  constexpr double side = 1.0;
  auto cloud = MakePlaneCloud(count, side / 2.0, 0.0, 8);
  std::vector<double> distances;
  ComputeNearestNeighbourDistances(cloud->GetPoints(), distances);
  ASSERT_EQ(distances.size(), static_cast<size_t>(count));
  const DistanceStatistics s = SummariseDistances(distances);
  const double density = count / (side * side);
  EXPECT_NEAR(s.Average, 0.5 / std::sqrt(density), 0.03 * 0.5 / std::sqrt(density));
  const double median = std::sqrt(std::log(2.0) / (M_PI * density));
  EXPECT_NEAR(s.Median, median, 0.03 * median);
  EXPECT_LE(s.Min, s.Fractile5);
  EXPECT_LE(s.Fractile95, s.Fractile99);
  EXPECT_LE(s.Fractile99, s.Max);
}

TEST(PointStatistics, NonFiniteCoordinatesAreFound)
{
  EXPECT_TRUE(AllCoordinatesFinite(nullptr));
  EXPECT_TRUE(AllCoordinatesFinite(MakeCloudOf({})->GetPoints()));
  EXPECT_TRUE(AllCoordinatesFinite(MakeCloudOf({ 1.0, 2.0, 3.0 })->GetPoints()));
  const double infinity = std::numeric_limits<double>::infinity();
  for (double bad : { NaN, infinity, -infinity })
  {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(AllCoordinatesFinite(MakeCloudOf({ 0.0, 0.0, 0.0, 1.0, bad, 2.0 })->GetPoints()));
  }
}

}
