#include "alignment/ScanFit.h"

#include "support/AlignmentSupport.h"
#include "support/TestSupport.h"

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace tessela
{

using namespace TestSupport;

namespace
{
// A square grid of side x side points at the given spacing in the plane z = height, its corner at
// (cornerX, cornerY).
vtkSmartPointer<vtkPolyData> Grid(int side,
  double spacing,
  double cornerX,
  double cornerY,
  double height)
{
  vtkNew<vtkPoints> points;
  for (int i = 0; i < side; ++i)
  {
    for (int j = 0; j < side; ++j)
    {
      points->InsertNextPoint(cornerX + i * spacing, cornerY + j * spacing, height);
    }
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  return cloud;
}

// Points on the sphere of the given radius about the origin whose direction lies within the
// given angle of axis, on a golden-angle spiral of count points over the whole sphere.
vtkSmartPointer<vtkPolyData> SphereCap(int count,
  double radius,
  const double axis[3],
  double cosine)
{
  vtkNew<vtkPoints> points;
  const double golden = 3.14159265358979 * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    const double r = std::sqrt(1.0 - z * z);
    const double d[3] = { r * std::cos(golden * i), r * std::sin(golden * i), z };
    if (d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2] >= cosine)
    {
      points->InsertNextPoint(radius * d[0], radius * d[1], radius * d[2]);
    }
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  return cloud;
}
}

// A small grid over the middle of a large one, lifted off it: every point of the small one
// pairs, and its distance to the others' surface is the lift exactly, in any unit.
TEST(ScanFit, AScanAboveAPlaneIsAsFarAsItIsLifted)
{
  struct Case
  {
    double Lift;      // spacings
    double Unit;      // length of one spacing
    double Overlap;   // expected share within two spacings
    vtkIdType Paired; // expected points paired (of 400)
  };
  const Case cases[] = {
    { 0.0, 1.0, 1.0, 400 }, { 0.5, 1.0, 1.0, 400 }, { 0.5, 0.001, 1.0, 400 },
    { 1.9, 250.0, 1.0, 400 },
    { 2.5, 1.0, 0.0, 400 }, // paired (nearest point within 3) but not overlapping
    { 3.5, 1.0, 0.0, 0 },   // too far to pair at all
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE("lift " + std::to_string(c.Lift) + " unit " + std::to_string(c.Unit));
    const std::vector<vtkSmartPointer<vtkPolyData>> scans = { Grid(60, c.Unit, 0.0, 0.0, 0.0),
      Grid(20, c.Unit, 20.0 * c.Unit, 20.0 * c.Unit, c.Lift * c.Unit) };
    const std::vector<ScanFit> fits = MeasureScanFits(scans, c.Unit);
    ASSERT_EQ(fits.size(), 2u);
    const ScanFit& lifted = fits[1];
    EXPECT_EQ(lifted.Points, 400);
    EXPECT_EQ(lifted.PointsPaired, c.Paired);
    EXPECT_DOUBLE_EQ(lifted.Overlap, c.Overlap);
    if (c.Paired > 0)
    {
      EXPECT_NEAR(lifted.ResidualSpacings, c.Lift, 1e-5);
      EXPECT_NEAR(lifted.Residual, c.Lift * c.Unit, 1e-5 * c.Unit);
    }
    else
    {
      EXPECT_EQ(lifted.Residual, 0.0);
    }
  }
}

// Where the others' points lie on one line (a lone scan row) they fix no plane, and beyond the rim
// of their data their plane is a guess: such points are not paired, so the gap between two scans
// that meet edge to edge does not count as misfit.
TEST(ScanFit, PointsBesideALineOrBeyondTheRimAreNotPaired)
{
  vtkNew<vtkPoints> line;
  for (int i = 0; i < 10; ++i)
  {
    line->InsertNextPoint(i, 0.0, 0.0);
  }
  auto row = vtkSmartPointer<vtkPolyData>::New();
  row->SetPoints(line);
  vtkNew<vtkPoints> beside;
  beside->InsertNextPoint(4.0, 1.5, 0.0); // in every plane through the line's axis but one
  auto point = vtkSmartPointer<vtkPolyData>::New();
  point->SetPoints(beside);
  std::vector<ScanFit> fits = MeasureScanFits({ row, point }, 1.0);
  EXPECT_EQ(fits[1].PointsPaired, 0);
  EXPECT_EQ(fits[1].Overlap, 0.0);

  // Two grids side by side in one plane, a spacing and a half apart: in the plane, yet not over
  // the other's data.
  fits = MeasureScanFits({ Grid(20, 1.0, 0.0, 0.0, 0.0), Grid(20, 1.0, 20.5, 0.0, 0.0) }, 1.0);
  EXPECT_EQ(fits[1].PointsPaired, 0);
  // Shifted half over the other, the 200 points over its data pair (less a few at its rim, where
  // its points lie to one side), lying in its plane; hardly any beyond its rim.
  fits = MeasureScanFits({ Grid(20, 1.0, 0.0, 0.0, 0.0), Grid(20, 1.0, 10.0, 0.0, 0.0) }, 1.0);
  EXPECT_GE(fits[1].PointsPaired, 180);
  EXPECT_LE(fits[1].PointsPaired, 220);
  EXPECT_NEAR(fits[1].Residual, 0.0, 1e-9);
}

// Turning a cap of a sphere about the sphere's centre leaves it on the sphere: it fits the other
// cap as well as before, up to the curvature of the local planes; shifting it outwards by half a
// spacing shows as half a spacing.
TEST(ScanFit, SphereCapsTurnedAboutTheCentreStillFit)
{
  const double radius = 50.0;
  const double axisA[3] = { 1.0, 0.0, 0.0 };
  const double axisB[3] = { 0.0, 1.0, 0.0 };
  vtkSmartPointer<vtkPolyData> a = SphereCap(40000, radius, axisA, 0.0);
  vtkSmartPointer<vtkPolyData> b = SphereCap(40000, radius, axisB, 0.0);
  const double spacing = MeanNearestNeighbourDistance(a);
  const double centre[3] = { 0.0, 0.0, 0.0 };
  const double zero[3] = { 0.0, 0.0, 0.0 };
  const double axis[3] = { 0.2, 0.3, 1.0 };
  vtkSmartPointer<vtkPolyData> turned = MoveCloud(b, MakeRigidMotion(axis, 7.0, centre, zero));
  std::vector<ScanFit> fits = MeasureScanFits({ a, turned }, spacing);
  // Half of the turned cap overlaps the first one (the quarter sphere the two share, less the 7°).
  EXPECT_GT(fits[1].Overlap, 0.35);
  EXPECT_LT(fits[1].Overlap, 0.6);
  EXPECT_LT(fits[1].ResidualSpacings, 0.05);

  vtkNew<vtkPoints> grown;
  for (vtkIdType i = 0; i < turned->GetNumberOfPoints(); ++i)
  {
    double p[3];
    turned->GetPoint(i, p);
    const double scale = (radius + 0.5 * spacing) / radius;
    grown->InsertNextPoint(scale * p[0], scale * p[1], scale * p[2]);
  }
  auto outwards = vtkSmartPointer<vtkPolyData>::New();
  outwards->SetPoints(grown);
  fits = MeasureScanFits({ a, outwards }, spacing);
  EXPECT_NEAR(fits[1].ResidualSpacings, 0.5, 0.05);
}

TEST(ScanFit, PoorFitsAreNamedAndLeftOutButNeverTheReference)
{
  const std::vector<std::string> names = { "ref.ply", "good.ply", "apart.ply", "off.ply" };
  std::vector<ScanFit> fits(4);
  fits[0].Overlap = 0.0; // the reference stays whatever its fit
  fits[1].Overlap = 0.4;
  fits[1].ResidualSpacings = 0.3;
  fits[2].Overlap = 0.01;
  fits[3].Overlap = 0.3;
  fits[3].ResidualSpacings = 2.5;
  testing::internal::CaptureStderr();
  const int kept = RejectPoorFits(names, fits);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kept, 2);
  EXPECT_TRUE(fits[0].Kept);
  EXPECT_TRUE(fits[1].Kept);
  EXPECT_FALSE(fits[2].Kept);
  EXPECT_FALSE(fits[3].Kept);
  EXPECT_EQ(messages,
    "Scan apart.ply left out of the final surface: no usable overlap with the other scans (1 % "
    "of its points within 2 spacings of them)\n"
    "Scan off.ply left out of the final surface: it lies 2.5 spacings RMS from the other scans, "
    "more than 2\n");
}

TEST(ScanFit, TableAndFileHoldARowPerScan)
{
  const std::vector<std::string> names = { "a.ply", "b, with comma.ply" };
  std::vector<ScanFit> fits(2);
  fits[1].Points = 1000;
  fits[1].PointsPaired = 640;
  fits[1].Overlap = 0.625;
  fits[1].Residual = 0.25;
  fits[1].ResidualSpacings = 0.125;
  fits[1].Motion = 3.5;
  fits[1].LastMove = 0.01;
  fits[1].Converged = true;
  fits[1].Kept = false;

  std::ostringstream table;
  PrintScanFits(table, names, fits);
  std::istringstream lines(table.str());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Fit of every scan to the others");
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("Scan", 0), 0u) << line;
  std::getline(lines, line);
  std::getline(lines, line);
  std::istringstream words(line.substr(names[1].size()));
  std::string paired, overlap, percent, residual, spacings, motion, converged, kept;
  words >> paired >> overlap >> percent >> residual >> spacings >> motion >> converged >> kept;
  EXPECT_EQ(line.rfind(names[1], 0), 0u) << line;
  EXPECT_EQ(paired, "640");
  EXPECT_EQ(overlap + percent, "62.5%");
  EXPECT_EQ(residual, "0.25");
  EXPECT_EQ(spacings, "0.125");
  EXPECT_EQ(motion, "3.5");
  EXPECT_EQ(converged, "yes");
  EXPECT_EQ(kept, "no");

  TemporaryDirectory folder;
  const std::string file = folder.Path() + "/fit.csv";
  ASSERT_TRUE(WriteScanFits(file, names, fits));
  EXPECT_EQ(ReadTextFile(file),
    "scan,points,points_paired,overlap,residual,residual_spacings,motion,last_move,converged,kept\n"
    "a.ply,0,0,0,0,0,0,0,0,1\n"
    "\"b, with comma.ply\",1000,640,0.625,0.25,0.125,3.5,0.01,1,0\n");
  EXPECT_FALSE(WriteScanFits(folder.Path() + "/missing/fit.csv", names, fits));
}

}
