#include "vtkExtensionLib/vtkImplicitICPTransform.h"

#include "support/AlignmentSupport.h"
#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkQuadric.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace tessela
{

using namespace TestSupport;

namespace
{
// The radial offset of the asymmetric test shape sampled on a grid of millimetre voxels, with
// 20 mm of margin: its zero level is the shape within the trilinear interpolation error, about
// h^2 / (8 R) = 0.016 mm at the smallest radius of curvature R = 8 mm, well inside the 0.1 mm
// projection tolerance.
vtkSmartPointer<vtkImageData> MakeShapeField(double scale = 1.0)
{
  constexpr double Spacing = 1.0;
  const int dims[3] = { 121, 97, 77 };
  const double origin[3] = { -60.0, -48.0, -38.0 };
  auto field = vtkSmartPointer<vtkImageData>::New();
  field->SetDimensions(dims);
  field->SetSpacing(Spacing * scale, Spacing * scale, Spacing * scale);
  field->SetOrigin(origin[0] * scale, origin[1] * scale, origin[2] * scale);
  vtkNew<vtkDoubleArray> values;
  values->SetNumberOfTuples(static_cast<vtkIdType>(dims[0]) * dims[1] * dims[2]);
  vtkIdType index = 0;
  for (int k = 0; k < dims[2]; ++k)
  {
    for (int j = 0; j < dims[1]; ++j)
    {
      for (int i = 0; i < dims[0]; ++i)
      {
        const double p[3] = { origin[0] + Spacing * i, origin[1] + Spacing * j,
          origin[2] + Spacing * k };
        values->SetValue(index++, scale * BumpyEllipsoid::RadialOffset(p));
      }
    }
  }
  field->GetPointData()->SetScalars(values);
  return field;
}

vtkSmartPointer<vtkImplicitVolume> MakeShapeFunction(double scale = 1.0)
{
  auto function = vtkSmartPointer<vtkImplicitVolume>::New();
  function->SetVolume(MakeShapeField(scale));
  return function;
}

// A noise-free view of the shape with its normals: the part seen from +x, +z.
vtkSmartPointer<vtkPolyData> MakeView(int shapePoints)
{
  const double direction[3] = { 1.0, 0.3, 0.5 };
  return CutView(MakeBumpyEllipsoidCloud(shapePoints, 0.0, 3, true), direction, 0.0, false);
}

bool IsIdentity(vtkMatrix4x4* matrix, double tolerance)
{
  for (int i = 0; i < 4; ++i)
  {
    for (int j = 0; j < 4; ++j)
    {
      if (std::abs(matrix->GetElement(i, j) - (i == j ? 1.0 : 0.0)) > tolerance)
      {
        return false;
      }
    }
  }
  return true;
}

vtkSmartPointer<vtkImplicitICPTransform> MakeAlignment(vtkPolyData* source,
  vtkImplicitFunction* target)
{
  auto icp = vtkSmartPointer<vtkImplicitICPTransform>::New();
  icp->SetSource(source);
  icp->SetTarget(target);
  icp->SetMaximumNumberOfIterations(500);
  icp->SetMaximumNumberOfLandmarks(5000);
  icp->CheckMeanDistanceOn();
  icp->SetMeanDistanceModeToRMS();
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  return icp;
}
}

TEST(vtkImplicitICPTransform, RecoversAKnownRigidMotion)
{
  // Millimetres and metres: the projection limits and the stop threshold scale with the data.
  for (const double scale : { 1.0, 0.001 })
  {
    SCOPED_TRACE("scale " + std::to_string(scale));
    vtkSmartPointer<vtkImplicitVolume> target = MakeShapeFunction(scale);
    vtkNew<vtkTransform> scaling;
    scaling->Scale(scale, scale, scale);
    vtkSmartPointer<vtkPolyData> truth = MoveCloud(MakeView(4000), scaling);
    const double axis[3] = { 0.4, 1.0, -0.3 };
    const double center[3] = { 0.0, 0.0, 0.0 };
    const double translation[3] = { 1.5 * scale, -1.0 * scale, 0.8 * scale };
    vtkSmartPointer<vtkPolyData> moved =
      MoveCloud(truth, MakeRigidMotion(axis, 7.0, center, translation));

    vtkSmartPointer<vtkImplicitICPTransform> icp = MakeAlignment(moved, target);
    icp->SetMaximumMeanDistance(1e-4 * scale);
    icp->SetProjectionTolerance(0.02 * scale);
    icp->SetMaximumProjectionDistance(10000.0 * scale);
    icp->SetProjectionValueLimit(50.0 * scale);
    icp->Update();
    EXPECT_GT(icp->GetNumberOfIterations(), 1);
    EXPECT_LT(icp->GetNumberOfIterations(), 500);
    EXPECT_LE(icp->GetMeanDistance(), 1e-4 * scale);
    EXPECT_EQ(icp->GetNumberOfPairs(), moved->GetNumberOfPoints());

    vtkNew<vtkTransform> result;
    result->SetMatrix(icp->GetMatrix());
    vtkSmartPointer<vtkPolyData> aligned = MoveCloud(moved, result);
    // Points within the projection tolerance of the surface pair with themselves, so the fit
    // comes to rest inside that band; sliding within it leaves the points a few tolerances
    // (here a tenth of a millimetre, against 4 mm of motion) from their true places.
    EXPECT_LT(CorrespondingRMS(aligned, truth), 0.1 * scale);

    // The inverse undoes the alignment.
    vtkNew<vtkMatrix4x4> product;
    vtkMatrix4x4::Multiply4x4(
      icp->GetMatrix(), vtkLinearTransform::SafeDownCast(icp->GetInverse())->GetMatrix(), product);
    EXPECT_TRUE(IsIdentity(product, 1e-9));
  }
}

TEST(vtkImplicitICPTransform, SourceOnTheTargetStopsAtOnceWithTheIdentity)
{
  vtkSmartPointer<vtkImplicitVolume> target = MakeShapeFunction();
  vtkSmartPointer<vtkPolyData> source = MakeView(3000);
  vtkSmartPointer<vtkImplicitICPTransform> icp = MakeAlignment(source, target);
  icp->Update();
  // Every point lies within the projection tolerance, so each pairs with itself: the fit is the
  // identity up to rounding and the first measured move is zero.
  EXPECT_EQ(icp->GetNumberOfIterations(), 1);
  EXPECT_EQ(icp->GetNumberOfPairs(), source->GetNumberOfPoints());
  EXPECT_LT(icp->GetMeanDistance(), 1e-9);
  EXPECT_TRUE(IsIdentity(icp->GetMatrix(), 1e-9));
}

TEST(vtkImplicitICPTransform, LandmarksAreTakenAtAnEvenStride)
{
  struct Case
  {
    vtkIdType Points;
    int MaximumLandmarks;
    vtkIdType Stride;
  };
  const Case cases[] = {
    { 12000, 5000, 2 }, // 6000 landmarks: the stride rounds down
    { 10001, 5000, 2 },
    { 15000, 5000, 3 },
    { 100, 200, 1 }, // fewer points than the limit: all of them
    { 100, 100, 1 },
    { 100, 0, 1 }, // no limit
    { 100, -5, 1 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.Points) + " points, limit " + std::to_string(c.MaximumLandmarks));
    EXPECT_EQ(vtkImplicitICPTransform::LandmarkStride(c.Points, c.MaximumLandmarks), c.Stride);
  }

  // 12000 points on the surface and a limit of 5000: 6000 pairs.
  vtkSmartPointer<vtkImplicitVolume> target = MakeShapeFunction();
  vtkSmartPointer<vtkPolyData> source = MakeBumpyEllipsoidCloud(12000, 0.0, 5);
  for (const int limit : { 5000, 0 })
  {
    SCOPED_TRACE("limit " + std::to_string(limit));
    vtkSmartPointer<vtkImplicitICPTransform> icp = MakeAlignment(source, target);
    icp->SetMaximumNumberOfLandmarks(limit);
    icp->Update();
    EXPECT_EQ(icp->GetNumberOfPairs(), limit > 0 ? 6000 : 12000);
  }
}

TEST(vtkImplicitICPTransform, IterationLimitCountsFits)
{
  vtkSmartPointer<vtkImplicitVolume> target = MakeShapeFunction();
  vtkSmartPointer<vtkPolyData> truth = MakeView(2000);
  const double axis[3] = { 0.0, 0.0, 1.0 };
  const double center[3] = { 0.0, 0.0, 0.0 };
  const double translation[3] = { 1.0, 0.0, 0.0 };
  vtkSmartPointer<vtkPolyData> moved =
    MoveCloud(truth, MakeRigidMotion(axis, 5.0, center, translation));

  // One fit is made and no move is measured: the limit test comes before the measurement.
  vtkSmartPointer<vtkImplicitICPTransform> once = MakeAlignment(moved, target);
  once->SetMaximumNumberOfIterations(1);
  once->Update();
  EXPECT_EQ(once->GetNumberOfIterations(), 1);
  EXPECT_EQ(once->GetMeanDistance(), 0.0);
  EXPECT_FALSE(IsIdentity(once->GetMatrix(), 1e-3));

  // Without the mean-move check every allowed fit is made.
  vtkSmartPointer<vtkImplicitICPTransform> seven = MakeAlignment(moved, target);
  seven->CheckMeanDistanceOff();
  seven->SetMaximumNumberOfIterations(7);
  seven->Update();
  EXPECT_EQ(seven->GetNumberOfIterations(), 7);
  EXPECT_EQ(seven->GetMeanDistance(), 0.0);
}

TEST(vtkImplicitICPTransform, PairsOnlyPointsThatReachTheZeroLevel)
{
  vtkSmartPointer<vtkImplicitVolume> target = MakeShapeFunction();
  vtkSmartPointer<vtkPolyData> view = MakeView(2000);

  // Points 15 mm out along their rays lie beyond a value limit of 10 and sit out.
  vtkNew<vtkPoints> points;
  points->DeepCopy(view->GetPoints());
  const vtkIdType onSurface = points->GetNumberOfPoints();
  for (vtkIdType i = 0; i < onSurface; i += 10)
  {
    double p[3];
    view->GetPoint(i, p);
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    points->InsertNextPoint(
      p[0] + 15.0 * p[0] / length, p[1] + 15.0 * p[1] / length, p[2] + 15.0 * p[2] / length);
  }
  vtkNew<vtkPolyData> mixed;
  mixed->SetPoints(points);
  vtkSmartPointer<vtkImplicitICPTransform> icp = MakeAlignment(mixed, target);
  icp->SetProjectionValueLimit(10.0);
  icp->Update();
  EXPECT_EQ(icp->GetNumberOfPairs(), onSurface);
  EXPECT_TRUE(IsIdentity(icp->GetMatrix(), 1e-9));

  // A function without a zero level: every projection stalls at the minimum value 1. No point
  // is paired, so the update stops with a message and the source stays where it was.
  vtkNew<vtkQuadric> noZeroLevel;
  noZeroLevel->SetCoefficients(1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0);
  vtkSmartPointer<vtkPolyData> nearOrigin = MakeSphereCloud(200, 3.0, 0.0, 1);
  vtkSmartPointer<vtkImplicitICPTransform> stalled = MakeAlignment(nearOrigin, noZeroLevel);
  ToolkitMessages messages;
  stalled->Update();
  EXPECT_EQ(stalled->GetNumberOfPairs(), 0);
  EXPECT_EQ(stalled->GetNumberOfIterations(), 0);
  EXPECT_TRUE(IsIdentity(stalled->GetMatrix(), 0.0));
  EXPECT_TRUE(messages.Contains("No source point projects onto the target's zero level"));
}

TEST(vtkImplicitICPTransform, MissingInputsLeaveTheMatrixUnchanged)
{
  vtkSmartPointer<vtkImplicitVolume> target = MakeShapeFunction();
  const double axis[3] = { 0.0, 1.0, 0.0 };
  const double center[3] = { 0.0, 0.0, 0.0 };
  const double translation[3] = { 0.0, 0.0, 1.0 };
  vtkSmartPointer<vtkPolyData> moved =
    MoveCloud(MakeView(1000), MakeRigidMotion(axis, 5.0, center, translation));
  vtkSmartPointer<vtkImplicitICPTransform> icp = MakeAlignment(moved, target);
  icp->SetMaximumNumberOfIterations(1);
  icp->Update();
  vtkNew<vtkMatrix4x4> before;
  before->DeepCopy(icp->GetMatrix());
  ASSERT_FALSE(IsIdentity(before, 1e-3));

  vtkNew<vtkPolyData> empty;
  struct Case
  {
    const char* Name;
    vtkDataSet* Source;
    vtkImplicitFunction* Target;
    const char* Error;
  };
  const Case cases[] = {
    { "no source", nullptr, target, "Can't execute with NULL or empty input" },
    { "empty source", empty, target, "Can't execute with NULL or empty input" },
    { "no target", moved, nullptr, "Can't execute with NULL or empty target" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    ToolkitMessages messages;
    icp->SetSource(c.Source);
    icp->SetTarget(c.Target);
    icp->Update();
    EXPECT_TRUE(messages.Contains(c.Error)) << messages.Text();
    for (int i = 0; i < 16; ++i)
    {
      EXPECT_EQ(icp->GetMatrix()->GetData()[i], before->GetData()[i]) << i;
    }
  }
}

TEST(vtkImplicitICPTransform, PropertiesFollowTheToolkitConventions)
{
  vtkNew<vtkImplicitICPTransform> icp;
  EXPECT_STREQ(icp->GetClassName(), "vtkImplicitICPTransform");
  EXPECT_TRUE(icp->IsA("vtkLinearTransform"));
  EXPECT_EQ(icp->GetSource(), nullptr);
  EXPECT_EQ(icp->GetTarget(), nullptr);
  EXPECT_EQ(icp->GetTargetGradient(), GradientDirection::Downhill);
  EXPECT_EQ(icp->GetMaximumNumberOfIterations(), 50);
  EXPECT_EQ(icp->GetNumberOfIterations(), 0);
  EXPECT_EQ(icp->GetCheckMeanDistance(), 0);
  EXPECT_EQ(icp->GetMeanDistanceMode(), 0);
  EXPECT_EQ(icp->GetMaximumMeanDistance(), 0.01);
  EXPECT_EQ(icp->GetMeanDistance(), 0.0);
  EXPECT_EQ(icp->GetMaximumNumberOfLandmarks(), 200);
  EXPECT_EQ(icp->GetStartByMatchingCentroids(), 0);
  EXPECT_NE(icp->GetLandmarkTransform(), nullptr);
  EXPECT_EQ(icp->GetProjectionTolerance(), 0.1);
  EXPECT_EQ(icp->GetMaximumProjectionDistance(), 10000.0);
  EXPECT_EQ(icp->GetProjectionValueLimit(), 50.0);

  // The mode is clamped to its two values.
  icp->SetMeanDistanceMode(5);
  EXPECT_EQ(icp->GetMeanDistanceMode(), 1);
  EXPECT_STREQ(icp->GetMeanDistanceModeAsString(), "AbsoluteValue");
  icp->SetMeanDistanceMode(-1);
  EXPECT_EQ(icp->GetMeanDistanceMode(), 0);

  // A setter marks the object modified only when the value changes; the modification time
  // follows the source's.
  vtkSmartPointer<vtkPolyData> source = MakeSphereCloud(20, 1.0, 0.0, 1);
  icp->SetSource(source);
  const vtkMTimeType set = icp->GetMTime();
  icp->SetSource(source);
  icp->SetMaximumNumberOfIterations(50);
  icp->SetTargetGradient(GradientDirection::Downhill);
  EXPECT_EQ(icp->GetMTime(), set);
  source->Modified();
  EXPECT_GT(icp->GetMTime(), set);
  EXPECT_EQ(source->GetReferenceCount(), 2);

  // Deep copy takes the configuration, not the results.
  vtkNew<vtkQuadric> target;
  icp->SetTarget(target);
  icp->SetTargetGradient(GradientDirection::Uphill);
  icp->SetMaximumNumberOfIterations(7);
  icp->CheckMeanDistanceOn();
  icp->SetMeanDistanceModeToAbsoluteValue();
  icp->SetMaximumMeanDistance(0.5);
  icp->SetMaximumNumberOfLandmarks(30);
  icp->SetProjectionTolerance(0.25);
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  vtkNew<vtkImplicitICPTransform> copy;
  copy->DeepCopy(icp);
  EXPECT_EQ(copy->GetSource(), source.Get());
  EXPECT_EQ(copy->GetTarget(), target.Get());
  EXPECT_EQ(copy->GetTargetGradient(), GradientDirection::Uphill);
  EXPECT_EQ(copy->GetMaximumNumberOfIterations(), 7);
  EXPECT_EQ(copy->GetCheckMeanDistance(), 1);
  EXPECT_EQ(copy->GetMeanDistanceMode(), 1);
  EXPECT_EQ(copy->GetMaximumMeanDistance(), 0.5);
  EXPECT_EQ(copy->GetMaximumNumberOfLandmarks(), 30);
  EXPECT_EQ(copy->GetProjectionTolerance(), 0.25);
  EXPECT_EQ(copy->GetLandmarkTransform()->GetMode(), VTK_LANDMARK_RIGIDBODY);

  vtkSmartPointer<vtkAbstractTransform> made;
  made.TakeReference(icp->MakeTransform());
  EXPECT_TRUE(made->IsA("vtkImplicitICPTransform"));

  std::ostringstream printed;
  vtkNew<vtkImplicitICPTransform> fresh;
  fresh->Print(printed);
  for (const char* line : { "Source: (none)\n", "Target: (none)\n", "TargetGradient: Downhill\n",
         "MaximumNumberOfIterations: 50\n", "CheckMeanDistance: 0\n", "MeanDistanceMode: RMS\n",
         "MaximumMeanDistance: 0.01\n", "MaximumNumberOfLandmarks: 200\n",
         "StartByMatchingCentroids: 0\n", "NumberOfIterations: 0\n", "MeanDistance: 0\n",
         "LandmarkTransform:\n" })
  {
    EXPECT_NE(printed.str().find(line), std::string::npos) << line;
  }
}

}
