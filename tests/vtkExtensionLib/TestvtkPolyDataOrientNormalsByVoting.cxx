// Orientation by voting: clique growth and its angle rule, the reference and geometric votes,
// pruning, the report and the failure paths, on small hand-made clouds and analytic shapes.

#include "common/ParallelFor.h"
#include "support/NormalsSupport.h"
#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"
#include "vtkExtensionLib/vtkPolyDataOrientNormalsByVoting.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace tessela
{

using namespace TestSupport;

namespace
{
struct VotingRun
{
  bool Succeeded = false;
  vtkSmartPointer<vtkPolyData> Output;
  std::string Report;
  std::string Error;
};

VotingRun RunVoting(vtkPolyDataOrientNormalsByVoting* voting, vtkPolyData* input)
{
  VotingRun run;
  StandardStreamCapture capture;
  voting->SetInputData(input);
  run.Succeeded = voting->GetExecutive()->Update() != 0;
  run.Output = voting->GetOutput();
  run.Report = capture.Output();
  run.Error = capture.Error();
  return run;
}

// A voting filter that keeps every point unless a test sets pruning.
vtkSmartPointer<vtkPolyDataOrientNormalsByVoting> MakeVoting(double radius, int minCliqueSize = 0)
{
  auto voting = vtkSmartPointer<vtkPolyDataOrientNormalsByVoting>::New();
  voting->SetSearchRadius(radius);
  voting->SetMinCliqueSize(minCliqueSize);
  return voting;
}

std::vector<double> Labels(vtkPolyData* output)
{
  std::vector<double> labels;
  vtkDataArray* scalars = output->GetPointData()->GetScalars();
  for (vtkIdType i = 0; scalars && i < scalars->GetNumberOfTuples(); ++i)
  {
    labels.push_back(scalars->GetTuple1(i));
  }
  return labels;
}

// n points in a row along x, spacing 0.1, starting at x0, all with normal +z.
void AddRow(std::vector<double>& xyz, std::vector<double>& normals, int n, double x0)
{
  for (int i = 0; i < n; ++i)
  {
    xyz.insert(xyz.end(), { x0 + 0.1 * i, 0.0, 0.0 });
    normals.insert(normals.end(), { 0.0, 0.0, 1.0 });
  }
}
}

TEST(vtkPolyDataOrientNormalsByVoting, OppositeNormalsJoinAndTheLaterIsTurned)
{
  // For n = (1,1,1)/sqrt(3) the product n . -n rounds below -1: the angle must still be 180.
  const double c = 1.0 / std::sqrt(3.0);
  const double n[3] = { c, c, c };
  const double m[3] = { -c, -c, -c };
  ASSERT_LT(vtkMath::Dot(n, m), -1.0) << "the case needs a product rounded below -1";
  for (const double* first : { n, m })
  {
    const double* second = first == n ? m : n;
    auto cloud = MakeCloudOf(
      { 0, 0, 0, 0.5, 0, 0 }, { first[0], first[1], first[2], second[0], second[1], second[2] });
    VotingRun run = RunVoting(MakeVoting(1.0), cloud);
    ASSERT_TRUE(run.Succeeded);
    EXPECT_EQ(Labels(run.Output), (std::vector<double>{ 1, 1 }));
    // One clique, made consistent by turning the second point; on a flat pair the geometric
    // vote keeps the sign of the seed.
    EXPECT_EQ(NormalsOf(run.Output),
      (std::vector<double>{ first[0], first[1], first[2], first[0], first[1], first[2] }));
  }
}

TEST(vtkPolyDataOrientNormalsByVoting, AngleBoundIsInclusive)
{
  // Perpendicular unit normals are exactly 90 degrees apart.
  auto cloud = MakeCloudOf({ 0, 0, 0, 0.5, 0, 0 }, { 1, 0, 0, 0, 0, 1 });
  struct Case
  {
    double MaxAngle;
    std::vector<double> ExpectedLabels;
  };
  const Case cases[] = { { 90.0, { 1, 1 } }, { std::nextafter(90.0, 0.0), { 1, 1 } } };
  // Below 90 the second point is refused by the first; it becomes a seed of its own, which
  // gathers nothing, so neither point is in a stored clique and both keep label 1.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.MaxAngle);
    auto voting = MakeVoting(1.0);
    voting->SetMaxAngle(c.MaxAngle);
    VotingRun run = RunVoting(voting, cloud);
    EXPECT_EQ(Labels(run.Output), c.ExpectedLabels);
    const bool joined = c.MaxAngle >= 90.0;
    EXPECT_NE(run.Report.find(joined ? "Found 1 cliques" : "Found 0 cliques"), std::string::npos)
      << run.Report;
  }

  // Around the default of 15 degrees: 14.9 joins, 15.1 does not.
  for (const auto& tilt : { std::make_pair(14.9, 1), std::make_pair(15.1, 0) })
  {
    SCOPED_TRACE(tilt.first);
    const double a = vtkMath::RadiansFromDegrees(tilt.first);
    auto pair = MakeCloudOf({ 0, 0, 0, 0.5, 0, 0 }, { 0, 0, 1, std::sin(a), 0, std::cos(a) });
    VotingRun run = RunVoting(MakeVoting(1.0), pair);
    std::ostringstream found;
    found << "Found " << tilt.second << " cliques";
    EXPECT_NE(run.Report.find(found.str()), std::string::npos) << run.Report;
  }
}

TEST(vtkPolyDataOrientNormalsByVoting, LoneSeedSharesTheNextLabelAndIsPruned)
{
  // Point 0 is alone; points 1-3 form the first stored clique, points 4-5 the second.
  std::vector<double> xyz = { 50, 50, 50 };
  std::vector<double> normals = { 0, 0, 1 };
  AddRow(xyz, normals, 3, 0.0);
  AddRow(xyz, normals, 2, 10.0);
  auto cloud = MakeCloudOf(xyz, normals);
  VotingRun run = RunVoting(MakeVoting(0.15), cloud);
  EXPECT_EQ(Labels(run.Output), (std::vector<double>{ 1, 1, 1, 1, 2, 2 }));
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 6) << "no pruning with MinCliqueSize 0";
  // Three lookups in the first clique, two in the second, one for the lone seed; 2 + 3 + 2
  // returned ids in the first, 2 + 2 in the second, 1 for the seed.
  EXPECT_NE(
    run.Report.find("Found 2 cliques. Average neighbours per neighbour lookup 2 lookups: 6\n"),
    std::string::npos)
    << run.Report;

  // A clique of exactly MinCliqueSize points is cut; one more point keeps it. The lone seed
  // belongs to no clique and is dropped without being counted.
  auto voting = MakeVoting(0.15, 2);
  run = RunVoting(voting, cloud);
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 3);
  EXPECT_EQ(PointsOf(run.Output), (std::vector<double>{ 0, 0, 0, 0.1, 0, 0, 0.2, 0, 0 }));
  EXPECT_EQ(Labels(run.Output), (std::vector<double>{ 0, 0, 0 })) << "ordinal of the kept clique";
  EXPECT_EQ(run.Output->GetNumberOfVerts(), 3);
  EXPECT_NE(run.Report.find("Cliques copied 1 and cut 1\n"), std::string::npos) << run.Report;
  voting->SetMinCliqueSize(1);
  run = RunVoting(voting, cloud);
  EXPECT_EQ(Labels(run.Output), (std::vector<double>{ 0, 0, 0, 1, 1 }));
  EXPECT_NE(run.Report.find("Cliques copied 2 and cut 0\n"), std::string::npos) << run.Report;
}

TEST(vtkPolyDataOrientNormalsByVoting, LargestCliqueOnly)
{
  // Two cliques of 4 points and one of 2: the first stored of the two largest wins.
  std::vector<double> xyz;
  std::vector<double> normals;
  AddRow(xyz, normals, 2, -10.0);
  AddRow(xyz, normals, 4, 0.0);
  AddRow(xyz, normals, 4, 10.0);
  auto cloud = MakeCloudOf(xyz, normals);
  auto voting = MakeVoting(0.15, 1);
  voting->LargestCliqueOnlyOn();
  VotingRun run = RunVoting(voting, cloud);
  ASSERT_EQ(run.Output->GetNumberOfPoints(), 4);
  const std::vector<double> firstOfFour(xyz.begin() + 6, xyz.begin() + 18);
  EXPECT_EQ(PointsOf(run.Output), firstOfFour);
  EXPECT_EQ(run.Output->GetPointData()->GetScalars(), nullptr);
  EXPECT_NE(run.Output->GetPointData()->GetArray("Normals"), nullptr);
  EXPECT_NE(run.Report.find("Kept largest clique with 4 points\n"), std::string::npos);

  // Without pruning the switch does nothing.
  voting->SetMinCliqueSize(0);
  run = RunVoting(voting, cloud);
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 10);

  // Nothing stored: nothing to keep, the output stays the labelled copy.
  auto lonely = MakeCloudOf({ 0, 0, 0, 5, 0, 0 }, { 0, 0, 1, 0, 0, 1 });
  voting->SetMinCliqueSize(1);
  run = RunVoting(voting, lonely);
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 2);
  EXPECT_EQ(run.Error, "No max clique found?\n");
}

TEST(vtkPolyDataOrientNormalsByVoting, ReferenceVoteMajorityAndTie)
{
  // One clique of four points on a row, all +z; the reference answers per point.
  std::vector<double> xyz;
  std::vector<double> normals;
  AddRow(xyz, normals, 4, 0.0);
  auto cloud = MakeCloudOf(xyz, normals);
  struct Case
  {
    std::vector<double> ReferenceZ; // reference normal z per point
    double ExpectedZ;
  };
  const Case cases[] = {
    { { 1, 1, -1, -1 }, 1.0 },                          // tie keeps the sign
    { { 1, -1, -1, -1 }, -1.0 },                        // majority against turns the clique
    { { -1, 1, 1, 1 }, 1.0 }, { { 0, 0, -1, 0 }, 1.0 }, // a perpendicular reference normal agrees
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::PrintToString(c.ReferenceZ));
    std::vector<double> referenceNormals;
    for (double z : c.ReferenceZ)
    {
      referenceNormals.insert(referenceNormals.end(), { z == 0.0 ? 1.0 : 0.0, 0.0, z });
    }
    // Reference points slightly off the cloud: the vote asks the closest one.
    std::vector<double> referencePoints = xyz;
    for (size_t i = 1; i < referencePoints.size(); i += 3)
    {
      referencePoints[i] += 0.01;
    }
    auto reference = MakeCloudOf(referencePoints, referenceNormals);
    auto voting = MakeVoting(0.15);
    voting->SetReferencePolyData(reference);
    VotingRun run = RunVoting(voting, cloud);
    const std::vector<double> out = NormalsOf(run.Output);
    ASSERT_EQ(out.size(), 12u);
    for (size_t i = 0; i < 4; ++i)
    {
      EXPECT_EQ(out[3 * i + 2], c.ExpectedZ);
    }
  }
}

TEST(vtkPolyDataOrientNormalsByVoting, GeometricVoteTurnsNormalsToTheConcaveSide)
{
  // A flat clique with parallel normals spreads equally either way: both signs stay.
  for (double z : { 1.0, -1.0 })
  {
    auto plane = MakePlaneCloud(300, 1.0, 0.0, 2, true);
    vtkDataArray* normals = plane->GetPointData()->GetNormals();
    for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
    {
      normals->SetTuple3(i, 0.0, 0.0, z);
    }
    VotingRun run = RunVoting(MakeVoting(0.3), plane);
    const std::vector<double> out = NormalsOf(run.Output);
    for (size_t i = 2; i < out.size(); i += 3)
    {
      ASSERT_EQ(out[i], z);
    }
  }

  // A spherical cap (radius 1, 60 degrees) with true normals of random signs ends as one
  // clique with every normal pointing to the centre.
  auto cap = MakeSphericalCapCloud(2000, 1.0, vtkMath::RadiansFromDegrees(60.0), 0.0, 4, true);
  vtkDataArray* normals = cap->GetPointData()->GetNormals();
  std::mt19937 random(5);
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    if (random() % 2)
    {
      double n[3];
      normals->GetTuple(i, n);
      normals->SetTuple3(i, -n[0], -n[1], -n[2]);
    }
  }
  VotingRun run = RunVoting(MakeVoting(0.15, 5), cap);
  ASSERT_EQ(run.Output->GetNumberOfPoints(), 2000);
  // A thousandth of a degree: the arccosine magnifies rounding near 1.
  const NormalAgreement agreement = CompareNormals(
    run.Output, [](const double p[3], double n[3]) { std::copy(p, p + 3, n); }, 1e-3);
  EXPECT_EQ(agreement.AgainstTrueDirection, 2000);
  EXPECT_EQ(agreement.WithinAngle, 2000) << "voting changes signs, never directions";
}

TEST(vtkPolyDataOrientNormalsByVoting, SameOutputAndReportOnOneAndSeveralThreads)
{
  // A noisy sphere with random normal signs, a few tilted normals (so that cliques split) and a
  // scatter of stray points: the clique fronts grow to hundreds of points, so their neighbourhoods
  // are gathered on several threads. Every mode of the filter must give the same values and
  // report on one thread and on several.
  auto sphere = MakeSphereCloud(20000, 10.0, 0.01, 21, true);
  auto reference = MakeSphereCloud(2000, 10.0, 0.0, 22, true);
  vtkPoints* points = sphere->GetPoints();
  vtkDataArray* normals = sphere->GetPointData()->GetNormals();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> scatter(-12.0, 12.0);
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    double n[3];
    normals->GetTuple(i, n);
    if (i % 53 == 0)
    {
      n[0] += 0.8;
      vtkMath::Normalize(n);
    }
    if (random() % 2)
    {
      n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
    }
    normals->SetTuple(i, n);
    if (i % 211 == 0)
    {
      points->SetPoint(i, scatter(random), scatter(random), scatter(random));
    }
  }
  struct Case
  {
    const char* Name;
    int MinCliqueSize;
    bool PruneBySupport;
    bool LargestCliqueOnly;
    vtkPolyData* Reference;
  };
  const Case cases[] = {
    { "no pruning", 0, false, false, nullptr },
    { "pruning by size against a reference", 30, false, false, reference },
    { "largest clique", 30, false, true, nullptr },
    { "pruning by support", 30, true, false, nullptr },
    { "pruning by support against a reference", 30, true, false, reference },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::vector<CloudContent> contents;
    std::vector<std::string> reports;
    for (const int threads : { 1, 2, 3 })
    {
      SetNumberOfThreads(threads);
      auto voting = MakeVoting(0.4, c.MinCliqueSize);
      voting->SetPruneBySupport(c.PruneBySupport);
      voting->SetLargestCliqueOnly(c.LargestCliqueOnly);
      voting->SetMinPartExtent(0.8);
      voting->SetReferencePolyData(c.Reference);
      const VotingRun run = RunVoting(voting, sphere);
      ASSERT_TRUE(run.Succeeded) << run.Error;
      contents.push_back(ContentOf(run.Output));
      reports.push_back(WithoutTimeLines(run.Report));
    }
    SetNumberOfThreads(0);
    EXPECT_GT(contents[0].Vertices, 1000);
    for (size_t k = 1; k < contents.size(); ++k)
    {
      SCOPED_TRACE(k + 1); // threads
      EXPECT_TRUE(contents[0] == contents[k]);
      EXPECT_EQ(reports[0], reports[k]);
    }
  }
}

TEST(vtkPolyDataOrientNormalsByVoting, OutputKeepsTheInputWhenNotPruning)
{
  auto cloud = MakeCloudOf({ 0, 0, 0, 0.1, 0, 0, 0.2, 0, 0 });
  vtkNew<vtkFloatArray> normals;
  normals->SetName("MyNormals");
  normals->SetNumberOfComponents(3);
  normals->InsertNextTuple3(0, 0, 1);
  normals->InsertNextTuple3(0, 0, -1);
  normals->InsertNextTuple3(0, 0, 1);
  cloud->GetPointData()->SetNormals(normals);
  vtkNew<vtkIntArray> extra;
  extra->SetName("Extra");
  extra->SetNumberOfTuples(3);
  extra->FillValue(7);
  cloud->GetPointData()->AddArray(extra);
  VotingRun run = RunVoting(MakeVoting(0.15), cloud);
  ASSERT_TRUE(run.Succeeded);
  vtkDataArray* outNormals = run.Output->GetPointData()->GetNormals();
  ASSERT_NE(outNormals, nullptr);
  EXPECT_STREQ(outNormals->GetName(), "MyNormals");
  EXPECT_TRUE(vtkFloatArray::SafeDownCast(outNormals));
  EXPECT_EQ(NormalsOf(run.Output), (std::vector<double>{ 0, 0, 1, 0, 0, 1, 0, 0, 1 }));
  EXPECT_NE(run.Output->GetPointData()->GetArray("Extra"), nullptr);
  EXPECT_EQ(run.Output->GetNumberOfVerts(), 3);
  vtkDataArray* labels = run.Output->GetPointData()->GetScalars();
  ASSERT_TRUE(vtkDoubleArray::SafeDownCast(labels));
  EXPECT_EQ(labels->GetName(), nullptr);
  // The input itself is left alone.
  EXPECT_EQ(NormalsOf(cloud), (std::vector<double>{ 0, 0, 1, 0, 0, -1, 0, 0, 1 }));

  const std::string expected = "Computing cliques using a search radius of 0.15\n"
                               "Found 1 cliques. Average neighbours per neighbour lookup "
                               "2.33333 lookups: 3\n"
                               "\n"
                               "Orient normals by voting took ";
  EXPECT_EQ(run.Report.substr(0, expected.size()), expected);
}

TEST(vtkPolyDataOrientNormalsByVoting, FailuresAndFallbacks)
{
  // An empty input fails (the executive's own complaint is captured).
  VotingRun run;
  {
    ToolkitMessages messages;
    run = RunVoting(MakeVoting(1.0), MakeCloudOf({}));
  }
  EXPECT_FALSE(run.Succeeded);
  EXPECT_EQ(run.Error, "No points in input\n");
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 0);

  // No normals: the copy without labels, success.
  auto bare = MakeCloudOf({ 0, 0, 0, 0.1, 0, 0, 0.2, 0, 0 });
  run = RunVoting(MakeVoting(1.0, 1), bare);
  EXPECT_TRUE(run.Succeeded);
  EXPECT_EQ(run.Error, "No normals\n");
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 3);
  EXPECT_EQ(run.Output->GetPointData()->GetScalars(), nullptr);

  // A reference without normals: the geometric vote decides (inward on a sphere).
  auto sphere = MakeSphereCloud(500, 1.0, 0.0, 6, true);
  auto voting = MakeVoting(0.3);
  voting->SetReferencePolyData(bare);
  run = RunVoting(voting, sphere);
  EXPECT_TRUE(run.Succeeded);
  EXPECT_EQ(run.Error, "No normals defined for reference poly data\n");
  const NormalAgreement agreement = CompareNormals(
    run.Output, [](const double p[3], double n[3]) { std::copy(p, p + 3, n); }, 1e-3);
  EXPECT_EQ(agreement.AgainstTrueDirection, 500);

  // Non-finite coordinates, a bad radius and normals that do not match the points fail.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* Name;
    vtkSmartPointer<vtkPolyData> Input;
    double Radius;
    const char* Message;
  };
  const Case cases[] = {
    { "NaN point", MakeCloudOf({ 0, 0, 0, nan, 0, 0 }, { 0, 0, 1, 0, 0, 1 }), 1.0,
      "Input points have non-finite coordinates" },
    { "NaN radius", MakeCloudOf({ 0, 0, 0, 1, 0, 0 }, { 0, 0, 1, 0, 0, 1 }), nan,
      "SearchRadius must be finite and not negative" },
    { "short normals", MakeCloudOf({ 0, 0, 0, 1, 0, 0 }, { 0, 0, 1 }), 1.0,
      "Input normals must have 3 components and one tuple per point" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    ToolkitMessages messages;
    run = RunVoting(MakeVoting(c.Radius), c.Input);
    EXPECT_FALSE(run.Succeeded);
    EXPECT_TRUE(messages.Contains(c.Message)) << messages.Text();
  }
}

TEST(vtkPolyDataOrientNormalsByVoting, PropertiesAndPrint)
{
  vtkNew<vtkPolyDataOrientNormalsByVoting> voting;
  EXPECT_EQ(voting->GetSearchRadius(), 1.0);
  EXPECT_EQ(voting->GetMaxAngle(), 15.0);
  EXPECT_EQ(voting->GetMinCliqueSize(), 5);
  EXPECT_EQ(voting->GetLargestCliqueOnly(), 0);
  EXPECT_EQ(voting->GetReferencePolyData(), nullptr);
  voting->LargestCliqueOnlyOn();
  EXPECT_EQ(voting->GetLargestCliqueOnly(), 1);
  const vtkMTimeType before = voting->GetMTime();
  voting->SetMaxAngle(15.0);
  EXPECT_EQ(voting->GetMTime(), before);
  voting->SetMinCliqueSize(12);
  EXPECT_GT(voting->GetMTime(), before);
  std::ostringstream printed;
  voting->Print(printed);
  for (const char* item :
    { "SearchRadius: 1", "MaxAngle: 15", "MinCliqueSize: 12", "LargestCliqueOnly: 1",
      "ReferencePolyData: ", "PruneBySupport: 0", "MinPartPoints: 10", "MinPartExtent: 0" })
  {
    EXPECT_NE(printed.str().find(item), std::string::npos) << item;
  }
}

namespace
{
// A scene of separate objects with unoriented normals (seeded random signs): a sphere of radius
// 10 (2,000 points), a sphere of radius 1.5 (60 points) and a cube of side 4 sampled on a grid
// 0.5 apart, each with its true outward normals, and a spray of 12 stray points in a ball of
// radius 0.3 with random normals.
struct SeparateObjects
{
  vtkSmartPointer<vtkPolyData> Cloud;
  vtkIdType ObjectPoints = 0;
  double Centres[3][3] = { { 0.0, 0.0, 0.0 }, { 40.0, 0.0, 0.0 }, { 0.0, 40.0, 0.0 } };
  double SprayCentre[3] = { 0.0, 0.0, 25.0 };
};

SeparateObjects MakeSeparateObjects()
{
  SeparateObjects scene;
  std::mt19937 random(77);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> xyz;
  std::vector<double> normals;
  auto add = [&](const double p[3], const double n[3])
  {
    const double sign = unit(random) < 0.0 ? -1.0 : 1.0;
    xyz.insert(xyz.end(), { p[0], p[1], p[2] });
    normals.insert(normals.end(), { sign * n[0], sign * n[1], sign * n[2] });
  };
  const int counts[2] = { 2000, 60 };
  const double radii[2] = { 10.0, 1.5 };
  for (int k = 0; k < 2; ++k)
  {
    auto sphere = MakeSphereCloud(counts[k], radii[k], 0.0, 5, true, scene.Centres[k]);
    vtkDataArray* n = sphere->GetPointData()->GetNormals();
    for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
    {
      add(sphere->GetPoint(i), n->GetTuple3(i));
    }
  }
  // The cube's faces, one grid per face, edges and corners included once per face.
  const double* c = scene.Centres[2];
  for (int axis = 0; axis < 3; ++axis)
  {
    for (int side = -1; side <= 1; side += 2)
    {
      for (int a = 0; a <= 8; ++a)
      {
        for (int b = 0; b <= 8; ++b)
        {
          double p[3];
          double n[3] = { 0.0, 0.0, 0.0 };
          p[axis] = c[axis] + 2.0 * side;
          p[(axis + 1) % 3] = c[(axis + 1) % 3] - 2.0 + 0.5 * a;
          p[(axis + 2) % 3] = c[(axis + 2) % 3] - 2.0 + 0.5 * b;
          n[axis] = side;
          add(p, n);
        }
      }
    }
  }
  scene.ObjectPoints = static_cast<vtkIdType>(xyz.size() / 3);
  for (int i = 0; i < 12; ++i)
  {
    const double p[3] = { scene.SprayCentre[0] + 0.17 * unit(random),
      scene.SprayCentre[1] + 0.17 * unit(random), scene.SprayCentre[2] + 0.17 * unit(random) };
    double n[3] = { unit(random), unit(random), unit(random) };
    vtkMath::Normalize(n);
    add(p, n);
  }
  scene.Cloud = MakeCloudOf(xyz, normals);
  return scene;
}
}

TEST(vtkPolyDataOrientNormalsByVoting, SupportKeepsSeparateObjectsAndDropsAStraySpray)
{
  const SeparateObjects scene = MakeSeparateObjects();
  // The small sphere holds 60 points, 2 % of the cloud; its cliques, and the cube's faces, which
  // the 90 degree edges split into cliques of their own, fall under a 1 % minimum size.
  const int minCliqueSize = static_cast<int>(0.01 * scene.Cloud->GetNumberOfPoints());

  auto bySize = MakeVoting(1.5, minCliqueSize);
  VotingRun run = RunVoting(bySize, scene.Cloud);
  ASSERT_TRUE(run.Succeeded);
  EXPECT_LT(run.Output->GetNumberOfPoints(), scene.ObjectPoints)
    << "the size rule was expected to drop object points (else this case shows nothing)";

  auto bySupport = MakeVoting(1.5, minCliqueSize);
  bySupport->PruneBySupportOn();
  bySupport->SetMinPartExtent(3.0);
  run = RunVoting(bySupport, scene.Cloud);
  ASSERT_TRUE(run.Succeeded);
  EXPECT_NE(run.Report.find("Kept 2546 points in 3 separate parts; removed 12 points in 1 small "
                            "isolated parts"),
    std::string::npos)
    << run.Report;
  ASSERT_EQ(run.Output->GetNumberOfPoints(), scene.ObjectPoints);

  // Every object is oriented as one: all normals point into it (the geometric vote turns them to
  // the concave side), across the cube's edges as well as over the small sphere, whose normals
  // turn by up to 60 degrees between neighbours.
  vtkDataArray* normals = run.Output->GetPointData()->GetNormals();
  int inward[3] = { 0, 0, 0 };
  int outward[3] = { 0, 0, 0 };
  for (vtkIdType i = 0; i < run.Output->GetNumberOfPoints(); ++i)
  {
    const double* p = run.Output->GetPoint(i);
    EXPECT_GT(std::sqrt(vtkMath::Distance2BetweenPoints(p, scene.SprayCentre)), 1.0);
    int object = 0;
    double nearest = VTK_DOUBLE_MAX;
    for (int k = 0; k < 3; ++k)
    {
      const double d = vtkMath::Distance2BetweenPoints(p, scene.Centres[k]);
      if (d < nearest)
      {
        nearest = d;
        object = k;
      }
    }
    const double* c = scene.Centres[object];
    const double out[3] = { p[0] - c[0], p[1] - c[1], p[2] - c[2] };
    (vtkMath::Dot(normals->GetTuple3(i), out) < 0.0 ? inward : outward)[object] += 1;
  }
  for (int k = 0; k < 3; ++k)
  {
    SCOPED_TRACE(k);
    EXPECT_EQ(outward[k], 0) << inward[k] << " inward";
  }
}

// With pruning by support the cliques grow in blocks of nearby points on all threads, and the
// contacts between pieces join what the block borders cut. On a sphere large enough for several
// blocks, with the normals' signs random, the whole sphere must still come out as one part with
// every normal on the same side, on any number of threads.
TEST(vtkPolyDataOrientNormalsByVoting, OrientationCrossesTheBordersOfTheGrowthBlocks)
{
  auto sphere = MakeSphereCloud(70000, 10.0, 0.005, 31, true);
  vtkDataArray* normals = sphere->GetPointData()->GetNormals();
  std::mt19937 random(3);
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    if (random() % 2)
    {
      double n[3];
      normals->GetTuple(i, n);
      n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
      normals->SetTuple(i, n);
    }
  }
  // The output shares the input's arrays; the input must come out unchanged.
  const CloudContent input = ContentOf(sphere);
  std::vector<CloudContent> contents;
  for (const int threads : { 1, 2 })
  {
    SCOPED_TRACE(threads);
    SetNumberOfThreads(threads);
    auto voting = MakeVoting(0.5, 30);
    voting->PruneBySupportOn();
    voting->SetMinPartExtent(1.0);
    const VotingRun run = RunVoting(voting, sphere);
    SetNumberOfThreads(0);
    ASSERT_TRUE(run.Succeeded) << run.Error;
    contents.push_back(ContentOf(run.Output));
    // One clique would cover the smooth sphere; the blocks cut it into several pieces, else this
    // case shows nothing.
    std::istringstream report(run.Report.substr(run.Report.find("Found ") + 6));
    int cliques = 0;
    report >> cliques;
    EXPECT_GE(cliques, 4) << run.Report;
    EXPECT_NE(run.Report.find("Kept 70000 points in 1 separate parts"), std::string::npos)
      << run.Report;
    ASSERT_EQ(run.Output->GetNumberOfPoints(), 70000);
    vtkDataArray* oriented = run.Output->GetPointData()->GetNormals();
    int inward = 0;
    int outward = 0;
    for (vtkIdType i = 0; i < run.Output->GetNumberOfPoints(); ++i)
    {
      (vtkMath::Dot(oriented->GetTuple3(i), run.Output->GetPoint(i)) < 0.0 ? inward : outward) += 1;
    }
    // The geometric vote turns a closed surface's normals to its concave side.
    EXPECT_EQ(outward, 0) << inward << " inward";
  }
  EXPECT_TRUE(contents[0] == contents[1]);
  EXPECT_TRUE(ContentOf(sphere) == input);
}

TEST(vtkPolyDataOrientNormalsByVoting, SupportReachesALoneSeedThatSharesTheNextCliquesLabel)
{
  // Point 0 sits beside the middle of a row of ten, its normal 37 degrees off theirs: it stays a
  // lone seed with label 1, which the row's clique then takes too. The row must still see it as
  // another piece touching it, so that the part's tree reaches it and keeps it.
  std::vector<double> xyz = { 0.45, 0.05, 0.0 };
  std::vector<double> normals = { 0.6, 0.0, 0.8 };
  AddRow(xyz, normals, 10, 0.0);
  auto cloud = MakeCloudOf(xyz, normals);
  EXPECT_EQ(Labels(RunVoting(MakeVoting(0.15), cloud).Output),
    (std::vector<double>{ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }));
  auto voting = MakeVoting(0.15, 1000);
  voting->PruneBySupportOn();
  voting->SetMinPartPoints(5);
  const VotingRun run = RunVoting(voting, cloud);
  ASSERT_TRUE(run.Succeeded);
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 11) << run.Report;
}

TEST(vtkPolyDataOrientNormalsByVoting, SupportNeedsPointsAndExtent)
{
  // A row of 12 points 0.1 apart (extent 1.1) far from a row of 30 (extent 2.9).
  std::vector<double> xyz;
  std::vector<double> normals;
  AddRow(xyz, normals, 12, 0.0);
  AddRow(xyz, normals, 30, 100.0);
  auto cloud = MakeCloudOf(xyz, normals);
  struct SupportCase
  {
    const char* Name;
    int MinPartPoints;
    double MinPartExtent;
    vtkIdType Kept;
  };
  const std::vector<SupportCase> cases = {
    { "both rows are supported", 10, 1.0, 42 },
    { "too few points in the short row", 13, 1.0, 30 },
    { "too short an extent for the short row", 10, 2.0, 30 },
    { "neither row is long enough", 10, 3.0, 0 },
  };
  for (const SupportCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    auto voting = MakeVoting(0.15, 1000);
    voting->PruneBySupportOn();
    voting->SetMinPartPoints(c.MinPartPoints);
    voting->SetMinPartExtent(c.MinPartExtent);
    const VotingRun run = RunVoting(voting, cloud);
    ASSERT_TRUE(run.Succeeded);
    EXPECT_EQ(run.Output->GetNumberOfPoints(), c.Kept);
  }
  // LargestCliqueOnly keeps its own rule.
  auto largest = MakeVoting(0.15, 1000);
  largest->PruneBySupportOn();
  largest->LargestCliqueOnlyOn();
  EXPECT_EQ(RunVoting(largest, cloud).Output->GetNumberOfPoints(), 30);
}

}
