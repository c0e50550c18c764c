/*
 * Tests a filter that picks out the points whose scalar lies near one of the requested values. The
 * inputs are built so that a point's original index can be read back from its position, which
 * shows which points survived.
 */
#include "vtkExtensionLib/vtkScalarPointFilter.h"

#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <vector>

namespace tessela
{

namespace
{
// Point i sits at (i, 0, 0) with scalar values[i] and, on request, normal (0, i, 1). The normals
// are index markers, not unit vectors, and their array is left unnamed.
vtkSmartPointer<vtkPolyData> ScalarCloud(const std::vector<double>& values, bool withNormals)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> scalars;
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  for (size_t i = 0; i < values.size(); ++i)
  {
    points->InsertNextPoint(static_cast<double>(i), 0.0, 0.0);
    scalars->InsertNextValue(values[i]);
    normals->InsertNextTuple3(0.0, static_cast<double>(i), 1.0);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->GetPointData()->SetScalars(scalars);
  if (withNormals)
  {
    cloud->GetPointData()->SetNormals(normals);
  }
  return cloud;
}
}

TEST(vtkScalarPointFilter, KeepsPointsStrictlyWithinTolerance)
{
  // 3.00005 is 0.00005 from 3.0 and 5.0 matches exactly, while 4.0 is 1 away from both targets.
  // Input points 0 and 3 therefore become output points 0 and 1.
  auto cloud = ScalarCloud({ 3.00005, 4.0, 5.0002, 5.0 }, true);
  vtkNew<vtkScalarPointFilter> filter;
  filter->SetInputData(cloud);
  filter->SetScalarValues({ 3.0, 5.0 });
  filter->Update();
  vtkPolyData* kept = filter->GetOutput();
  // 5.0002 is 0.0002 away, not below the tolerance 0.0001.
  ASSERT_EQ(kept->GetNumberOfPoints(), 2);
  EXPECT_EQ(kept->GetNumberOfVerts(), 2);
  EXPECT_DOUBLE_EQ(kept->GetPoint(0)[0], 0.0);
  EXPECT_DOUBLE_EQ(kept->GetPoint(1)[0], 3.0);
  EXPECT_DOUBLE_EQ(kept->GetPointData()->GetScalars()->GetTuple1(0), 3.00005);
  vtkDataArray* normals = kept->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  // The input array has no name, so this one must be supplied during filtering.
  EXPECT_STREQ(normals->GetName(), "Normals");
  EXPECT_DOUBLE_EQ(normals->GetTuple3(1)[1], 3.0);
}

TEST(vtkScalarPointFilter, EmptyListAndMissingNormals)
{
  auto cloud = ScalarCloud({ 1.0, 2.0 }, false);
  vtkNew<vtkScalarPointFilter> filter;
  filter->SetInputData(cloud);
  filter->Update();
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);

  // The same filter is reused, so the second Update does new work only if the setter marks the
  // filter as modified.
  filter->SetScalarValues({ 2.0 });
  filter->Update();
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 1);
  EXPECT_EQ(filter->GetOutput()->GetPointData()->GetNormals(), nullptr);
}

TEST(vtkScalarPointFilter, RefusesNonDoubleScalars)
{
  auto cloud = ScalarCloud({ 1.0 }, false);
  vtkNew<vtkFloatArray> floats;
  floats->InsertNextValue(1.0f);
  // The float equals the requested value, so only the array's type can account for the empty
  // result.
  cloud->GetPointData()->SetScalars(floats);
  vtkNew<vtkScalarPointFilter> filter;
  filter->SetInputData(cloud);
  filter->SetScalarValues({ 1.0 });
  testing::internal::CaptureStderr();
  filter->Update();
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find("vtkScalarPointFilter: No scalars in input data"), std::string::npos);
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
}

}
