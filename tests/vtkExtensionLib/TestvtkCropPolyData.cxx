#include "vtkExtensionLib/vtkCropPolyData.h"
#include "vtkExtensionLib/vtkPolyDataMarkCoveredCells.h"

#include "support/TestSupport.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <vector>

namespace tessela
{

namespace
{
// A strip of triangles along x from 0 to 4 (vertices at x = 0..4, y = 0 and 1) with the given
// coverage marks per vertex pair.
vtkSmartPointer<vtkPolyData> MarkedStrip(const std::vector<double>& marksAlongX)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> marks;
  for (size_t i = 0; i < marksAlongX.size(); ++i)
  {
    points->InsertNextPoint(static_cast<double>(i), 0.0, 0.0);
    points->InsertNextPoint(static_cast<double>(i), 1.0, 0.0);
    marks->InsertNextValue(marksAlongX[i]);
    marks->InsertNextValue(marksAlongX[i]);
  }
  vtkNew<vtkCellArray> triangles;
  for (vtkIdType i = 0; i + 1 < static_cast<vtkIdType>(marksAlongX.size()); ++i)
  {
    const vtkIdType a[3] = { 2 * i, 2 * i + 2, 2 * i + 1 };
    const vtkIdType b[3] = { 2 * i + 1, 2 * i + 2, 2 * i + 3 };
    triangles->InsertNextCell(3, a);
    triangles->InsertNextCell(3, b);
  }
  auto strip = vtkSmartPointer<vtkPolyData>::New();
  strip->SetPoints(points);
  strip->SetPolys(triangles);
  strip->GetPointData()->SetScalars(marks);
  return strip;
}

std::vector<double> MarksAlongX(vtkPolyData* strip)
{
  std::vector<double> marks;
  vtkDataArray* scalars = strip->GetPointData()->GetScalars();
  for (vtkIdType i = 0; i < strip->GetNumberOfPoints(); i += 2)
  {
    EXPECT_EQ(scalars->GetTuple1(i), scalars->GetTuple1(i + 1));
    marks.push_back(scalars->GetTuple1(i));
  }
  return marks;
}

std::vector<double> Crop(vtkPolyData* strip, const double bounds[6], double tolerance)
{
  vtkNew<vtkCropPolyData> crop;
  crop->SetInputData(strip);
  crop->SetBounds(bounds);
  crop->SetTolerance(tolerance);
  crop->Update();
  return MarksAlongX(crop->GetOutput());
}
}

TEST(vtkCropPolyData, FloodsUncoveredVerticesFromTheBoxFaces)
{
  // The box's x faces are at 0 and 4; y and z faces are far away.
  const double bounds[6] = { 0.0, 4.0, -10.0, 10.0, -10.0, 10.0 };
  struct CropCase
  {
    const char* Name;
    std::vector<double> Marks;
    double Tolerance;
    std::vector<double> Expected;
  };
  const std::vector<CropCase> cases = {
    { "uncovered end floods up to the covered vertex", { 0, 0, 1, 0, 0 }, 0.5, { 2, 2, 1, 2, 2 } },
    { "covered vertex on the face stops the fill", { 1, 0, 0, 0, 1 }, 0.5, { 1, 0, 0, 0, 1 } },
    { "vertex exactly at the tolerance is not an edge point", { 1, 0, 0, 0, 1 }, 1.0,
      { 1, 0, 0, 0, 1 } },
    { "wider tolerance reaches the inner vertices", { 1, 0, 1, 0, 1 }, 1.0 + 1e-9,
      { 1, 2, 1, 2, 1 } },
  };
  for (const CropCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    auto strip = MarkedStrip(c.Marks);
    EXPECT_EQ(Crop(strip, bounds, c.Tolerance), c.Expected);
  }
}

TEST(vtkCropPolyData, CutsUncoveredRegionsDeeperThanMaxHoleDepth)
{
  // No box face near the strip: only the depth rule can cut. Vertices are 1 apart along x, so a
  // vertex's depth is its distance along x to the nearest covered vertex.
  const double bounds[6] = { -100.0, 100.0, -100.0, 100.0, -100.0, 100.0 };
  const std::vector<double> twoHoles = { 1, 0, 0, 1, 0, 0, 0, 0, 1 }; // depths 1 and 2
  struct DepthCase
  {
    const char* Name;
    std::vector<double> Marks;
    double MaxHoleDepth;
    std::vector<double> Expected;
  };
  const std::vector<DepthCase> cases = {
    { "0 keeps every region that does not reach the box", twoHoles, 0.0, twoHoles },
    { "the deeper hole goes, the shallow one stays", twoHoles, 1.5, { 1, 0, 0, 1, 2, 2, 2, 2, 1 } },
    { "a region exactly as deep as the limit stays", twoHoles, 2.0, twoHoles },
    { "a surface no data covers at all goes", { 0, 0, 0 }, 1000.0, { 2, 2, 2 } },
  };
  for (const DepthCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    vtkNew<vtkCropPolyData> crop;
    crop->SetInputData(MarkedStrip(c.Marks));
    crop->SetBounds(bounds);
    crop->SetMaxHoleDepth(c.MaxHoleDepth);
    crop->Update();
    EXPECT_EQ(MarksAlongX(crop->GetOutput()), c.Expected);
  }
}

TEST(vtkCropPolyData, ReportsMissingScalarsAndEmptyInput)
{
  auto strip = MarkedStrip({ 0, 0 });
  strip->GetPointData()->SetScalars(nullptr);
  vtkNew<vtkCropPolyData> crop;
  crop->SetInputData(strip);
  testing::internal::CaptureStderr();
  crop->Update();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No scalars in input"), std::string::npos);
  EXPECT_EQ(crop->GetOutput()->GetNumberOfPoints(), strip->GetNumberOfPoints());

  vtkNew<vtkPolyData> empty;
  crop->SetInputData(empty);
  crop->Update();
  EXPECT_EQ(crop->GetOutput()->GetNumberOfPoints(), 0);
}

TEST(vtkPolyDataMarkCoveredCells, MarksVerticesNearData)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(40);
  sphere->SetPhiResolution(40);
  sphere->SetRadius(1.0);
  sphere->Update();
  // Data on the upper cap only (polar angle below 60 degrees), radius 1.
  auto cap = TestSupport::MakeSphericalCapCloud(4000, 1.0, M_PI / 3.0, 0.0, 11);
  constexpr double radius = 0.2;
  vtkNew<vtkPolyDataMarkCoveredCells> mark;
  mark->SetInputConnection(sphere->GetOutputPort());
  mark->SetCoveringPoints(cap);
  mark->SetSearchRadius(radius);
  mark->Update();
  vtkPolyData* marked = mark->GetOutput();
  vtkDataArray* marks = marked->GetPointData()->GetScalars();
  ASSERT_NE(vtkDoubleArray::SafeDownCast(marks), nullptr);
  for (vtkIdType i = 0; i < marked->GetNumberOfPoints(); ++i)
  {
    const double z = marked->GetPoint(i)[2];
    // Dense data: every vertex well inside the cap is covered; every vertex farther than the
    // radius from the cap's rim is not. (The rim lies at z = 0.5.)
    if (z > 0.6)
    {
      EXPECT_EQ(marks->GetTuple1(i), 1.0) << "z " << z;
    }
    if (z < 0.5 - radius)
    {
      EXPECT_EQ(marks->GetTuple1(i), 0.0) << "z " << z;
    }
  }

  // Without covering points the output is empty.
  vtkNew<vtkPolyDataMarkCoveredCells> unset;
  unset->SetInputConnection(sphere->GetOutputPort());
  unset->Update();
  EXPECT_EQ(unset->GetOutput()->GetNumberOfPoints(), 0);
}

}
