/*
 * Checks the distances that vtkPolyDataDifference leaves as point scalars on its output, one for
 * each point of input 0, measured against the reference on input 1. The reference is in turn a
 * single triangle, a bare point cloud and a triangulated sphere, and the last test leaves it out.
 * Expected values are worked out by hand, by brute force or from the sphere's radius.
 */
#include "vtkExtensionLib/vtkPolyDataDifference.h"

#include "support/TestSupport.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkExecutive.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tessela
{

namespace
{
// The result has points but no cells, not even vertices, so the filter has to work from the point
// list alone.
vtkSmartPointer<vtkPolyData> PointsOnly(std::initializer_list<std::array<double, 3>> coordinates)
{
  vtkNew<vtkPoints> points;
  for (const auto& p : coordinates)
  {
    points->InsertNextPoint(p.data());
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  return data;
}
}

TEST(vtkPolyDataDifference, MeasuresDistanceToATriangle)
{
  // The unit right triangle in z = 0; its centroid is (1/3, 1/3, 0).
  vtkNew<vtkPoints> corners;
  corners->InsertNextPoint(0, 0, 0);
  corners->InsertNextPoint(1, 0, 0);
  corners->InsertNextPoint(0, 1, 0);
  vtkNew<vtkCellArray> triangles;
  const vtkIdType triangle[3] = { 0, 1, 2 };
  triangles->InsertNextCell(3, triangle);
  vtkNew<vtkPolyData> reference;
  reference->SetPoints(corners);
  reference->SetPolys(triangles);

  // The probes cover a point on the face, one whose perpendicular foot is inside the triangle, and
  // one in its plane but outside it. The last tells triangle from plane: the plane is 0 away, the
  // triangle 2 - 1 = 1.
  auto measured = PointsOnly({ { 0.25, 0.25, 0.0 }, { 1.0 / 3, 1.0 / 3, 2.0 }, { 2.0, 0.0, 0.0 } });
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(0, measured);
  difference->SetInputData(1, reference);
  difference->Update();
  vtkDataArray* distances = difference->GetOutput()->GetPointData()->GetScalars();
  ASSERT_NE(distances, nullptr);
  ASSERT_EQ(distances->GetNumberOfTuples(), 3);
  EXPECT_NEAR(distances->GetTuple1(0), 0.0, 1e-12);
  EXPECT_NEAR(distances->GetTuple1(1), 2.0, 1e-12);
  EXPECT_NEAR(distances->GetTuple1(2), 1.0, 1e-12); // nearest is the corner (1, 0, 0)
  EXPECT_EQ(difference->GetOutput()->GetNumberOfPoints(), 3);
}

TEST(vtkPolyDataDifference, MeasuresDistanceToACloudAndToASphere)
{
  // A cloud reference: the distance to its nearest point.
  auto cloud = TestSupport::MakePlaneCloud(500, 1.0, 0.0, 3);
  auto probes = PointsOnly({ { 0.0, 0.0, 0.5 }, { 3.0, 0.0, 0.0 } });
  vtkNew<vtkPolyDataDifference> toCloud;
  toCloud->SetInputData(0, probes);
  toCloud->SetInputData(1, cloud);
  toCloud->Update();
  vtkDataArray* cloudDistances = toCloud->GetOutput()->GetPointData()->GetScalars();
  // Brute force over the whole cloud gives the expected minimum independently of the filter; the
  // start value only has to exceed every real distance.
  double nearestFirst = 1e9;
  double nearestSecond = 1e9;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double q[3];
    cloud->GetPoint(i, q);
    nearestFirst = std::min(nearestFirst, std::hypot(q[0], q[1], q[2] - 0.5));
    nearestSecond = std::min(nearestSecond, std::hypot(q[0] - 3.0, q[1], q[2]));
  }
  EXPECT_DOUBLE_EQ(cloudDistances->GetTuple1(0), nearestFirst);
  EXPECT_DOUBLE_EQ(cloudDistances->GetTuple1(1), nearestSecond);

  // A fine triangulated sphere of radius 1: points at radius 2 are about 1 away.
  vtkNew<vtkSphereSource> sphere;
  // The resolution and the tolerance below belong together: at 100 steps the facet gap could reach
  // 1 - cos(pi / 100), about 4.9e-4, beyond the 2e-4 allowed.
  sphere->SetThetaResolution(200);
  sphere->SetPhiResolution(200);
  sphere->SetRadius(1.0);
  // SetInputData makes no pipeline connection, so the sphere must be generated before its output
  // is handed over.
  sphere->Update();
  auto far = TestSupport::MakeSphereCloud(50, 2.0, 0.0, 1);
  vtkNew<vtkPolyDataDifference> toSphere;
  toSphere->SetInputData(0, far);
  toSphere->SetInputData(1, sphere->GetOutput());
  toSphere->Update();
  vtkDataArray* sphereDistances = toSphere->GetOutput()->GetPointData()->GetScalars();
  for (vtkIdType i = 0; i < far->GetNumberOfPoints(); ++i)
  {
    // The facets sit inside the sphere by at most 1 - cos(pi / 200) ~ 1.3e-4.
    EXPECT_NEAR(sphereDistances->GetTuple1(i), 1.0, 2e-4);
  }
}

TEST(vtkPolyDataDifference, FailsWithoutAReference)
{
  auto probes = PointsOnly({ { 0.0, 0.0, 0.0 } });
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(0, probes);
  difference->GlobalWarningDisplayOff();
  // The executive's Update returns a status, 0 on failure, whereas the algorithm's own Update
  // returns nothing.
  EXPECT_EQ(difference->GetExecutive()->Update(), 0);
  EXPECT_EQ(difference->GetOutput()->GetPointData()->GetScalars(), nullptr);
}

}
