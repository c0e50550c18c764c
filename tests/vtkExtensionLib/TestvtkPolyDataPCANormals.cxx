// PCA normal estimation: the rejection tests in their order and at their bounds, the output
// layout, the report, and accuracy on an analytic sphere.

#include "common/ParallelFor.h"
#include "support/NormalsSupport.h"
#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"
#include "vtkExtensionLib/vtkPolyDataPCANormals.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkIntArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace tessela
{

using namespace TestSupport;

namespace
{
struct PCARun
{
  bool Succeeded = false;
  vtkSmartPointer<vtkPolyData> Output;
  std::string Report;
};

PCARun RunPCA(vtkPolyDataPCANormals* pca, vtkPolyData* input)
{
  PCARun run;
  StandardStreamCapture capture;
  pca->SetInputData(input);
  run.Succeeded = pca->GetExecutive()->Update() != 0;
  run.Output = pca->GetOutput();
  run.Report = capture.Output();
  return run;
}

vtkSmartPointer<vtkPolyDataPCANormals> CountModePCA(int neighbours)
{
  auto pca = vtkSmartPointer<vtkPolyDataPCANormals>::New();
  pca->SetSearchMode(1);
  pca->SetNumberOfNeighbours(neighbours);
  return pca;
}

// The report line that starts with prefix, without the prefix; empty when there is none.
std::string ReportValue(const std::string& report, const std::string& prefix)
{
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line))
  {
    if (line.compare(0, prefix.size(), prefix) == 0)
    {
      return line.substr(prefix.size());
    }
  }
  return std::string();
}

bool OutputHasPoint(vtkPolyData* output, const double p[3])
{
  double q[3];
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    output->GetPoint(i, q);
    if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2])
    {
      return true;
    }
  }
  return false;
}
}

TEST(vtkPolyDataPCANormals, NeighbourCountDecidesWhetherAPointIsFitted)
{
  // Three points: each sees itself and two others, one too few.
  PCARun run = RunPCA(CountModePCA(5), MakeCloudOf({ 0, 0, 0, 1, 0, 0, 0, 1, 0 }));
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 0);
  EXPECT_EQ(
    ReportValue(run.Report, "Points with not enough neighbours to use for normal calculation "),
    "3");

  // Four points: each is fitted from the three others. The apex at height h lies h above the
  // plane of the other three, whose normal is the z axis.
  constexpr double h = 0.25;
  auto tetrahedron = MakeCloudOf({ 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, h });
  auto fitAll = CountModePCA(5);
  fitAll->SetMaxPlaneDistance(10.0);
  run = RunPCA(fitAll, tetrahedron);
  ASSERT_EQ(run.Output->GetNumberOfPoints(), 4);
  vtkDataArray* normals = run.Output->GetPointData()->GetNormals();
  vtkDataArray* distances = run.Output->GetPointData()->GetScalars();
  double n[3];
  normals->GetTuple(3, n);
  EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-12);
  EXPECT_NEAR(distances->GetTuple1(3), h, 1e-12);
  // The origin lies 1 / sqrt(2 + 1/h^2) from the plane x + y + z/h = 1 of the other three.
  EXPECT_NEAR(distances->GetTuple1(0), 1.0 / std::sqrt(2.0 + 1.0 / (h * h)), 1e-12);

  // Fewer than 4 wanted neighbours can never give a plane.
  run = RunPCA(CountModePCA(3), tetrahedron);
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 0);
  EXPECT_EQ(
    ReportValue(run.Report, "Points with not enough neighbours to use for normal calculation "),
    "4");
}

TEST(vtkPolyDataPCANormals, DegenerateNeighbourhoods)
{
  // Four neighbours at one position: no spread, bad eigenvalues for the point that sees only
  // them. Each of the four sees the other three and the lone point, all on one line through
  // itself: accepted, with a normal across the line and no distance from it.
  auto clustered = MakeCloudOf({ 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 });
  PCARun run = RunPCA(CountModePCA(5), clustered);
  EXPECT_EQ(ReportValue(run.Report, "Points with bad evals "), "1");
  ASSERT_EQ(run.Output->GetNumberOfPoints(), 4);
  const double diagonal[3] = { 1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0) };
  for (vtkIdType i = 0; i < 4; ++i)
  {
    double n[3];
    run.Output->GetPointData()->GetNormals()->GetTuple(i, n);
    EXPECT_NEAR(vtkMath::Norm(n), 1.0, 1e-12);
    EXPECT_NEAR(vtkMath::Dot(n, diagonal), 0.0, 1e-9);
    EXPECT_NEAR(run.Output->GetPointData()->GetScalars()->GetTuple1(i), 0.0, 1e-9);
  }

  // Points on a straight line: both small eigenvalues vanish, every point accepted.
  auto line = MakeCloudOf({ 0, 0, 0, 1, 2, 0, 2, 4, 0, 3, 6, 0, 4, 8, 0, 5, 10, 0 });
  run = RunPCA(CountModePCA(6), line);
  ASSERT_EQ(run.Output->GetNumberOfPoints(), 6);
  const double direction[3] = { 1.0 / std::sqrt(5.0), 2.0 / std::sqrt(5.0), 0.0 };
  for (vtkIdType i = 0; i < 6; ++i)
  {
    double n[3];
    run.Output->GetPointData()->GetNormals()->GetTuple(i, n);
    EXPECT_NEAR(vtkMath::Norm(n), 1.0, 1e-12);
    EXPECT_NEAR(vtkMath::Dot(n, direction), 0.0, 1e-9);
  }
}

TEST(vtkPolyDataPCANormals, RejectionBoundsAreExclusive)
{
  // The apex of the tetrahedron above lies exactly h from the plane of the others (the plane's
  // normal is exactly the z axis, their covariance having no z part).
  constexpr double h = 0.25;
  auto tetrahedron = MakeCloudOf({ 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, h });
  const double apex[3] = { 0, 0, h };
  for (const auto& bound :
    { std::make_pair(h, false), std::make_pair(std::nextafter(h, 1.0), true) })
  {
    SCOPED_TRACE(bound.first);
    auto pca = CountModePCA(4);
    pca->SetMaxPlaneDistance(bound.first);
    PCARun run = RunPCA(pca, tetrahedron);
    EXPECT_EQ(OutputHasPoint(run.Output, apex), bound.second);
  }

  // The centre of an axis cross (+-2, +-2, +-1) has a diagonal covariance (8, 8, 2) / 6, whose
  // smallest eigenvalue is 2 / 18 of the sum: 11.1 %.
  auto cross = MakeCloudOf({ 0, 0, 0, 2, 0, 0, -2, 0, 0, 0, 2, 0, 0, -2, 0, 0, 0, 1, 0, 0, -1 });
  const double centre[3] = { 0, 0, 0 };
  const double percent = (2.0 / 6.0) / (8.0 / 6.0 + 8.0 / 6.0 + 2.0 / 6.0) * 100.0;
  ASSERT_NEAR(percent, 100.0 / 9.0, 1e-12);
  for (const auto& bound :
    { std::make_pair(percent, false), std::make_pair(std::nextafter(percent, 100.0), true) })
  {
    SCOPED_TRACE(bound.first);
    auto pca = CountModePCA(7);
    pca->SetMaxThirdEigenvaluePercent(bound.first);
    pca->SetMaxPlaneDistance(10.0);
    pca->SetPlaneDistanceAsScalar(0);
    PCARun run = RunPCA(pca, cross);
    EXPECT_EQ(OutputHasPoint(run.Output, centre), bound.second);
    if (bound.second)
    {
      EXPECT_NEAR(run.Output->GetPointData()->GetScalars()->GetTuple1(0), percent, 1e-9)
        << "the eigenvalue percentage is the scalar";
    }
  }
}

TEST(vtkPolyDataPCANormals, OutputCarriesOnlyAcceptedPointsInInputOrder)
{
  // A plane with an extra point array and a polygon, plus a row of outliers above it.
  auto plane = MakePlaneCloud(400, 1.0, 0.0, 21);
  std::vector<double> xyz = PointsOf(plane);
  for (int k = 0; k < 5; ++k)
  {
    xyz.insert(xyz.end(), { -0.5 + 0.25 * k, 0.1, 0.5 });
  }
  auto cloud = MakeCloudOf(xyz);
  vtkNew<vtkIntArray> labels;
  labels->SetName("Labels");
  labels->SetNumberOfTuples(cloud->GetNumberOfPoints());
  labels->FillValue(3);
  cloud->GetPointData()->AddArray(labels);
  vtkNew<vtkCellArray> polys;
  const vtkIdType triangle[3] = { 0, 1, 2 };
  polys->InsertNextCell(3, triangle);
  cloud->SetPolys(polys);

  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetSearchRadius(0.3);
  pca->SetMaxPlaneDistance(0.05);
  PCARun run = RunPCA(pca, cloud);
  ASSERT_TRUE(run.Succeeded);
  vtkPolyData* output = run.Output;
  // Every plane point has its normal; the outliers, 0.5 above the plane and 0.25 apart, see
  // too few neighbours.
  ASSERT_EQ(output->GetNumberOfPoints(), 400);
  EXPECT_EQ(output->GetNumberOfVerts(), 400);
  EXPECT_EQ(output->GetNumberOfPolys(), 0);
  EXPECT_EQ(output->GetPointData()->GetNumberOfArrays(), 2);
  EXPECT_EQ(output->GetPointData()->GetArray("Labels"), nullptr);
  EXPECT_EQ(output->GetPoints()->GetDataType(), VTK_DOUBLE);
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  EXPECT_TRUE(vtkDoubleArray::SafeDownCast(normals));
  vtkDataArray* scalars = output->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  EXPECT_EQ(scalars->GetName(), nullptr);
  EXPECT_TRUE(vtkDoubleArray::SafeDownCast(scalars));
  EXPECT_EQ(
    ReportValue(run.Report, "Points with not enough neighbours to use for normal calculation "),
    "5");
  const std::vector<double> kept = PointsOf(output);
  const std::vector<double> original = PointsOf(plane);
  EXPECT_EQ(kept, original);
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    double n[3];
    normals->GetTuple(i, n);
    EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-9);
    EXPECT_NEAR(scalars->GetTuple1(i), 0.0, 1e-9);
    vtkIdType npts = 0;
    const vtkIdType* ids = nullptr;
    output->GetVerts()->GetCellAtId(i, npts, ids);
    ASSERT_EQ(npts, 1);
    EXPECT_EQ(ids[0], i);
  }
}

TEST(vtkPolyDataPCANormals, ReportInRadiusMode)
{
  // A 3 x 3 grid of spacing 1 and a lone point; radius 1.2 reaches the edge neighbours only.
  // Corners see 2 others, edge midpoints 3, the centre 4.
  auto cloud = MakeCloudOf(
    { 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 0, 2, 0, 1, 2, 0, 2, 2, 0, 9, 9, 9 });
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetSearchRadius(1.2);
  PCARun run = RunPCA(pca, cloud);
  ASSERT_TRUE(run.Succeeded);
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 5);
  const std::string expected =
    "Compute local PCA by searching in a radius of 1.2  per normal\n"
    "Created 5 points with normals\n"
    "Points with not enough neighbours to use for normal calculation 5\n"
    "Points with bad evals 0\n"
    "Points where the 3rd Eigenvector explained more than 20 % of the "
    "variation 0\n"
    "Points where the distance to the fitted plane was more than 1 mm 0\n"
    "For the normals computed: min number of point used: 3 max number 4 "
    "average number 3\n"
    "\n"
    "Creating PCA normals elapsedTime ";
  ASSERT_EQ(run.Report.substr(0, expected.size()), expected);
  std::istringstream rest(run.Report.substr(expected.size()));
  double seconds = -1.0;
  rest >> seconds;
  EXPECT_GE(seconds, 0.0);

  // Count mode prints neither the radius nor the neighbour counts; an empty input reports zeros.
  vtkNew<vtkPolyDataPCANormals> counting;
  counting->SetSearchMode(1);
  run = RunPCA(counting, MakeCloudOf({}));
  ASSERT_TRUE(run.Succeeded);
  EXPECT_EQ(run.Output->GetNumberOfPoints(), 0);
  const std::string empty = "Created 0 points with normals\n"
                            "Points with not enough neighbours to use for normal calculation 0\n"
                            "Points with bad evals 0\n"
                            "Points where the 3rd Eigenvector explained more than 20 % of the "
                            "variation 0\n"
                            "Points where the distance to the fitted plane was more than 1 mm 0\n"
                            "\n"
                            "Creating PCA normals elapsedTime ";
  EXPECT_EQ(run.Report.substr(0, empty.size()), empty);
}

TEST(vtkPolyDataPCANormals, NormalsOfASphereAreRadial)
{
  // Noise-free sphere of radius 10 with about 60 points per neighbourhood of radius 2: the fitted
  // plane is a secant plane, whose normal is radial up to the sampling's asymmetry (about a
  // degree at most for this density).
  auto sphere = MakeSphereCloud(10000, 10.0, 0.0, 0);
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetSearchRadius(2.0);
  PCARun run = RunPCA(pca, sphere);
  ASSERT_EQ(run.Output->GetNumberOfPoints(), 10000);
  const NormalAgreement agreement = CompareNormals(
    run.Output, [](const double p[3], double n[3]) { std::copy(p, p + 3, n); }, 1.0);
  EXPECT_EQ(agreement.WithinAngle, agreement.Count) << agreement.WorstAngleDegrees;
  // A secant plane through points within 2 of a sphere of radius 10 lies below the surface by
  // about r^2 / (4 R) for the mean squared radius r^2 = 2^2 / 2 of the disc: 0.05.
  double mean = 0.0;
  for (vtkIdType i = 0; i < run.Output->GetNumberOfPoints(); ++i)
  {
    mean += run.Output->GetPointData()->GetScalars()->GetTuple1(i);
  }
  mean /= run.Output->GetNumberOfPoints();
  EXPECT_NEAR(mean, 2.0 / (4.0 * 10.0) * 2.0, 0.01);
}

TEST(vtkPolyDataPCANormals, AdaptiveRadiusFindsTheSurfaceBetweenScanRows)
{
  // A plane z = 0 scanned in rows 3 apart with points 1 apart along each row, a little noise
  // across the plane, and one stray point 20 away from everything. A radius of 2.2 sees only the
  // point's own row: a line, whose smallest eigenvector is any direction perpendicular to it
  // (here the in-plane one, since the noise lies across the plane).
  std::vector<double> xyz;
  const double offsets[] = { 0.01, -0.02, 0.015, 0.0, -0.01 };
  int k = 0;
  for (int row = 0; row < 8; ++row)
  {
    for (int column = 0; column < 24; ++column)
    {
      xyz.insert(xyz.end(), { 1.0 * column, 3.0 * row, offsets[k++ % 5] });
    }
  }
  xyz.insert(xyz.end(), { 12.0, 10.0, 20.0 });
  auto cloud = MakeCloudOf(xyz);
  const vtkIdType rowPoints = cloud->GetNumberOfPoints() - 1;

  vtkNew<vtkPolyDataPCANormals> fixed;
  fixed->SetSearchRadius(2.2);
  PCARun run = RunPCA(fixed, cloud);
  const NormalAgreement fixedAgreement = CompareNormals(
    run.Output, [](const double*, double n[3]) { n[0] = 0.0, n[1] = 0.0, n[2] = 1.0; }, 10.0);
  EXPECT_LT(fixedAgreement.WithinAngle, fixedAgreement.Count / 2)
    << "the fixed radius was expected to miss the plane (else this case shows nothing)";

  // Grown once it spans three rows (2.2 x 1.5 = 3.3 > 3), every neighbourhood gives the plane's
  // normal to within the noise; the stray point finds nobody within 2.2 x 1.5^4 = 11 and is
  // dropped.
  vtkNew<vtkPolyDataPCANormals> adaptive;
  adaptive->SetSearchRadius(2.2);
  adaptive->AdaptiveRadiusOn();
  run = RunPCA(adaptive, cloud);
  ASSERT_EQ(run.Output->GetNumberOfPoints(), rowPoints);
  const NormalAgreement adaptiveAgreement = CompareNormals(
    run.Output, [](const double*, double n[3]) { n[0] = 0.0, n[1] = 0.0, n[2] = 1.0; }, 2.0);
  EXPECT_EQ(adaptiveAgreement.WithinAngle, adaptiveAgreement.Count)
    << adaptiveAgreement.WorstAngleDegrees;
  EXPECT_EQ(
    ReportValue(run.Report, "Points with not enough neighbours to use for normal calculation "),
    "1");

  // Count mode ignores the switch: its 5 nearest lie on the point's own row.
  auto counting = CountModePCA(5);
  counting->AdaptiveRadiusOn();
  run = RunPCA(counting, cloud);
  const NormalAgreement countingAgreement = CompareNormals(
    run.Output, [](const double*, double n[3]) { n[0] = 0.0, n[1] = 0.0, n[2] = 1.0; }, 10.0);
  EXPECT_LT(countingAgreement.WithinAngle, countingAgreement.Count);
}

TEST(vtkPolyDataPCANormals, SameOutputAndReportOnOneAndSeveralThreads)
{
  // A noisy sphere with a scatter of outliers, enough points for many parallel blocks and more
  // than one window, in radius mode with growth and kept non-planar points (every outcome of the
  // fit occurs) and in count mode. The points are fitted on several threads and assembled in
  // input order, so every value and every report count must be the same.
  auto sphere = MakeSphereCloud(70000, 10.0, 0.02, 11);
  vtkPoints* points = sphere->GetPoints();
  std::mt19937 random(3);
  std::uniform_real_distribution<double> scatter(-14.0, 14.0);
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); i += 97)
  {
    points->SetPoint(i, scatter(random), scatter(random), scatter(random));
  }
  struct Case
  {
    const char* Name;
    int SearchMode;
    bool Adaptive;
  };
  for (const Case& c : { Case{ "radius, adaptive", 0, true }, Case{ "count", 1, false } })
  {
    SCOPED_TRACE(c.Name);
    std::vector<CloudContent> contents;
    std::vector<std::string> reports;
    for (const int threads : { 1, 2, 3 })
    {
      SetNumberOfThreads(threads);
      vtkNew<vtkPolyDataPCANormals> pca;
      pca->SetSearchMode(c.SearchMode);
      pca->SetSearchRadius(0.2);
      pca->SetNumberOfNeighbours(12);
      pca->SetAdaptiveRadius(c.Adaptive);
      pca->SetMaxThirdEigenvaluePercent(5.0);
      pca->SetMaxPlaneDistance(0.05);
      pca->KeepNonPlanarPointsOn();
      const PCARun run = RunPCA(pca, sphere);
      ASSERT_TRUE(run.Succeeded);
      contents.push_back(ContentOf(run.Output));
      reports.push_back(WithoutTimeLines(run.Report));
    }
    SetNumberOfThreads(0);
    // The case must reject points for several reasons, or it shows little.
    EXPECT_GT(contents[0].Vertices, 60000);
    EXPECT_LT(contents[0].Vertices, 70000);
    for (size_t k = 1; k < contents.size(); ++k)
    {
      SCOPED_TRACE(k + 1); // threads
      EXPECT_TRUE(contents[0] == contents[k]);
      EXPECT_EQ(reports[0], reports[k]);
    }
  }
}

TEST(vtkPolyDataPCANormals, BadInputFailsWithAMessage)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  {
    ToolkitMessages messages;
    vtkNew<vtkPolyDataPCANormals> pca;
    PCARun run = RunPCA(pca, MakeCloudOf({ 0, 0, 0, 1, 0, 0, nan, 0, 0, 0, 1, 0, 1, 1, 0 }));
    EXPECT_FALSE(run.Succeeded);
    EXPECT_TRUE(messages.Contains("Input points have non-finite coordinates")) << messages.Text();
  }
  for (double radius : { -1.0, nan, std::numeric_limits<double>::infinity() })
  {
    SCOPED_TRACE(radius);
    ToolkitMessages messages;
    vtkNew<vtkPolyDataPCANormals> pca;
    pca->SetSearchRadius(radius);
    PCARun run = RunPCA(pca, MakeSphereCloud(50, 1.0, 0.0, 0));
    EXPECT_FALSE(run.Succeeded);
    EXPECT_TRUE(messages.Contains("SearchRadius must be finite and not negative"))
      << messages.Text();
  }
}

TEST(vtkPolyDataPCANormals, PropertiesKeepTheirDocumentedDefaultsClampAndPrint)
{
  // One row per property: the default the class documents, a value to set, the value kept (the
  // two switches clamp to 0..1) and the name PrintSelf shows it under.
  using Getter = double (*)(vtkPolyDataPCANormals*);
  using Setter = void (*)(vtkPolyDataPCANormals*, double);
  struct Property
  {
    const char* Name;
    double Default;
    double Set;
    double Kept;
    Getter Get;
    Setter Put;
  };
// A row for the property called name: its getter and setter as plain function pointers.
// clang-format off
#define PCA_PROPERTY(name, fallback, given, kept)                                                 \
  Property{ #name, fallback, given, kept,                                                        \
    [](vtkPolyDataPCANormals* f) { return static_cast<double>(f->Get##name()); },                \
    [](vtkPolyDataPCANormals* f, double v) { f->Set##name(v); } }
  // clang-format on
  const Property properties[] = {
    PCA_PROPERTY(SearchRadius, 1.0, 2.5, 2.5),
    PCA_PROPERTY(NumberOfNeighbours, 5, 12, 12),
    PCA_PROPERTY(SearchMode, 0, 5, 1),
    PCA_PROPERTY(MaxThirdEigenvaluePercent, 20.0, 7.5, 7.5),
    PCA_PROPERTY(MaxPlaneDistance, 1.0, 0.25, 0.25),
    PCA_PROPERTY(PlaneDistanceAsScalar, 1, -3, 0),
    PCA_PROPERTY(AdaptiveRadius, 0, 1, 1),
    PCA_PROPERTY(KeepNonPlanarPoints, 0, 1, 1),
  };
#undef PCA_PROPERTY
  for (const Property& property : properties)
  {
    SCOPED_TRACE(property.Name);
    vtkNew<vtkPolyDataPCANormals> pca;
    EXPECT_EQ(property.Get(pca), property.Default);
    property.Put(pca, property.Set);
    EXPECT_EQ(property.Get(pca), property.Kept);
    std::ostringstream printed;
    pca->Print(printed);
    std::ostringstream line;
    line << property.Name << ": " << property.Kept << "\n";
    EXPECT_NE(printed.str().find(line.str()), std::string::npos) << printed.str();
  }
}

}
