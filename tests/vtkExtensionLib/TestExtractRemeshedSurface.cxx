#include "common/ParallelFor.h"
#include "vtkExtensionLib/ExtractRemeshedSurface.h"

#include "support/ExtractionSupport.h"
#include "support/TestSupport.h"
#include "vtkExtensionLib/SurfaceConsistency.h"

#include <gtest/gtest.h>

#include <vtkBox.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkImplicitBoolean.h>
#include <vtkImplicitSum.h>
#include <vtkImplicitVolume.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkStringOutputWindow.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tessela
{

namespace
{
using TestSupport::TrianglesOf;

// Unit sphere in a volume of 25³ voxels over [-1.5, 1.5]³: voxel spacing h = 0.125. Its centre
// is off the lattice so that no voxel holds an exact zero.
constexpr int FieldDimension = 25;
constexpr double FieldHalfSize = 1.5;
constexpr double SphereRadius = 1.0;
const double SphereCentre[3] = { 0.013, -0.007, 0.003 };
constexpr double Spacing = 2.0 * FieldHalfSize / (FieldDimension - 1);

vtkSmartPointer<vtkImageData> SphereField(bool signedDistance = true)
{
  return TestSupport::MakeSphereDistanceField(
    FieldDimension, FieldHalfSize, SphereRadius, signedDistance, SphereCentre);
}

// An implicit function with the direction of the gradient it reports, as the extraction is told.
struct Implicit
{
  vtkSmartPointer<vtkImplicitFunction> Function;
  GradientDirection Gradient;
};

// The same sphere in closed form, positive outside like the field. Its gradient points to
// increasing values, as vtkSphere's and vtkBox's do.
Implicit AnalyticSphere()
{
  auto sphere = vtkSmartPointer<TestSupport::SphereDistanceFunction>::New();
  sphere->Radius = SphereRadius;
  std::copy(SphereCentre, SphereCentre + 3, sphere->Center);
  sphere->Sign = -1.0;
  return { sphere, GradientDirection::Uphill };
}

// The field's own implicit volume, whose gradient points to decreasing values.
Implicit VolumeFunction(vtkImageData* field)
{
  auto volume = vtkSmartPointer<vtkImplicitVolume>::New();
  volume->SetVolume(field);
  return { volume, GradientDirection::Downhill };
}

// The implicit volume inside a sum of one term: the same values and the volume's gradient
// direction, but no longer a vtkImplicitVolume, so only the caller's word tells the direction.
Implicit SummedVolumeFunction(vtkImageData* field)
{
  auto sum = vtkSmartPointer<vtkImplicitSum>::New();
  sum->AddFunction(VolumeFunction(field).Function);
  return { sum, GradientDirection::Downhill };
}

// The remesher projects to within a tenth of its goal edge length in function value, and the
// goal is about a voxel; 15 % of a voxel leaves room for the trilinear interpolation of the
// sampled distance (at most h²/(8r) = 0.00125 here).
constexpr double RemeshedTolerance = 0.15 * Spacing;
// Raw marching-cubes vertices lie on the zero level of the trilinear interpolant, which differs
// from the true distance by at most h²/(8r) near a sphere of radius r; twice that for margin.
constexpr double RawTolerance = 2.0 * Spacing * Spacing / (8.0 * SphereRadius);

struct Output
{
  int Result = -1;
  std::string Message;
  std::string StandardOutput;
  std::string StandardError;
  vtkSmartPointer<vtkPolyData> Surface = vtkSmartPointer<vtkPolyData>::New();
};

// Runs call(surface, message) with both console streams captured; the message starts as
// "untouched" so that a test can tell whether it was set.
template <typename Call>
Output Captured(Call&& call)
{
  Output out;
  out.Message = "untouched";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  out.Result = call(out.Surface, out.Message);
  out.StandardOutput = testing::internal::GetCapturedStdout();
  out.StandardError = testing::internal::GetCapturedStderr();
  return out;
}

// The options shared by both stages: remesh mode, target lengths and the function's gradient.
SurfaceExtractionOptions RemeshOptions(const Implicit& function,
  int remeshMode,
  vtkPolyData* targetLengthSource)
{
  SurfaceExtractionOptions options;
  options.RemeshMode = remeshMode;
  options.TargetLengthSource = targetLengthSource;
  options.FunctionGradient = function.Gradient;
  return options;
}

Output Extract(vtkImageData* field,
  const Implicit& function,
  int polygoniser,
  double cellSizeFactor,
  int remeshMode,
  vtkPolyData* targetLengthSource = nullptr,
  double isoValue = 0.0)
{
  SurfaceExtractionOptions options = RemeshOptions(function, remeshMode, targetLengthSource);
  options.Polygoniser = polygoniser;
  options.CellSizeFactor = cellSizeFactor;
  options.IsoValue = isoValue;
  return Captured([&](vtkPolyData* surface, std::string& message)
    { return ExtractRemeshedSurface(field, function.Function, options, surface, message); });
}

Output RemeshRaw(vtkPolyData* raw,
  const Implicit& function,
  int remeshMode,
  bool tryRepair = true,
  vtkPolyData* targetLengthSource = nullptr)
{
  SurfaceExtractionOptions options = RemeshOptions(function, remeshMode, targetLengthSource);
  options.TryRepair = tryRepair;
  return Captured([&](vtkPolyData* surface, std::string& message)
    { return RemeshRawSurface(raw, function.Function, options, surface, message); });
}

double WorstSphereDistance(vtkPolyData* surface, double radius = SphereRadius)
{
  double worst = 0.0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    worst = std::max(worst, TestSupport::DistanceToSphere(p, radius, SphereCentre));
  }
  return worst;
}

double MeanEdgeLength(vtkPolyData* surface)
{
  double total = 0.0;
  int count = 0;
  for (const auto& t : TrianglesOf(surface))
  {
    for (int e = 0; e < 3; ++e)
    {
      double a[3];
      double b[3];
      surface->GetPoint(t[e], a);
      surface->GetPoint(t[(e + 1) % 3], b);
      total += std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
      ++count;
    }
  }
  return count > 0 ? total / count : 0.0;
}

// True when all point normals point away from the sphere's centre, or all towards it.
bool NormalsConsistentAroundCentre(vtkPolyData* surface)
{
  vtkDataArray* normals = surface->GetPointData()->GetNormals();
  if (!normals || normals->GetNumberOfTuples() != surface->GetNumberOfPoints())
  {
    return false;
  }
  int outward = 0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    vtkMath::Subtract(p, SphereCentre, p);
    outward += vtkMath::Dot(p, normals->GetTuple3(i)) > 0.0 ? 1 : 0;
  }
  return outward == 0 || outward == surface->GetNumberOfPoints();
}

// A projection that steps along a gradient read the wrong way round walks away from the zero
// level, stalls, and leaves every vertex where the relaxation put it, a fraction of a voxel
// inside the sphere.
const char* const ProjectionHint =
  "(vertices not projected: does the remesher read the function's gradient direction the way "
  "the options say?)";

// Signed distance to the union of the two unit cubes of MakeTwoCubesTouchingAlongEdge; its
// gradient points to increasing values.
Implicit TwoCubesFunction()
{
  vtkNew<vtkBox> first;
  first->SetBounds(0, 1, 0, 1, 0, 1);
  vtkNew<vtkBox> second;
  second->SetBounds(1, 2, 1, 2, 0, 1);
  auto both = vtkSmartPointer<vtkImplicitBoolean>::New();
  both->SetOperationTypeToUnion();
  both->AddFunction(first);
  both->AddFunction(second);
  return { both, GradientDirection::Uphill };
}

vtkSmartPointer<vtkImageData> ConstantField(double value)
{
  auto field = TestSupport::MakeSphereDistanceField(9, 1.0, 0.5);
  field->GetPointData()->GetScalars()->Fill(value);
  return field;
}
}

namespace
{
// Mode 1 on the sphere: a closed, consistently oriented sphere with consistent normals, every
// vertex near the true surface.
void ExpectRemeshedSphere(vtkImageData* field, const Implicit& function)
{
  for (int polygoniser : { 0, 1 })
  {
    SCOPED_TRACE(polygoniser == 0 ? "Bloomenthal" : "marching cubes");
    const Output out = Extract(field, function, polygoniser, 1.0, 1);
    ASSERT_EQ(out.Result, ExtractionSucceeded) << out.StandardError;
    EXPECT_EQ(out.Message, "untouched");
    EXPECT_NE(out.StandardOutput.find(
                polygoniser == 0 ? "\nBloomenthal with cell size 0.125\n" : "Marching cubes\n"),
      std::string::npos);
    const auto triangles = TrianglesOf(out.Surface);
    ASSERT_FALSE(triangles.empty());
    EXPECT_TRUE(TestSupport::IsClosedAndConsistentlyOriented(triangles));
    EXPECT_EQ(TestSupport::EulerCharacteristic(triangles), 2);
    EXPECT_TRUE(NormalsConsistentAroundCentre(out.Surface));
    EXPECT_LE(WorstSphereDistance(out.Surface), RemeshedTolerance) << ProjectionHint;
  }
}
}

TEST(ExtractRemeshedSurface, RemeshedSphereThroughImplicitVolume)
{
  const auto field = SphereField();
  {
    SCOPED_TRACE("implicit volume");
    ExpectRemeshedSphere(field, VolumeFunction(field));
  }
  {
    SCOPED_TRACE("implicit volume in a sum");
    ExpectRemeshedSphere(field, SummedVolumeFunction(field));
  }
}

TEST(ExtractRemeshedSurface, RemeshedSphereFromAnalyticFunction)
{
  const auto field = SphereField();
  ExpectRemeshedSphere(field, AnalyticSphere());
}

TEST(ExtractRemeshedSurface, CellSizeFactorHalvesCubesAndGoalLength)
{
  // A coarser field (spacing 0.25) keeps the remeshed surface small.
  const auto field = TestSupport::MakeSphereDistanceField(
    (FieldDimension + 1) / 2, FieldHalfSize, SphereRadius, true, SphereCentre);
  const auto sphere = AnalyticSphere();
  const Output raw = Extract(field, sphere, 0, 2.0, 0);
  ASSERT_EQ(raw.Result, ExtractionSucceeded);
  EXPECT_NE(raw.StandardOutput.find("\nBloomenthal with cell size 0.125\n"), std::string::npos);
  const Output rawCoarse = Extract(field, sphere, 0, 1.0, 0);
  ASSERT_EQ(rawCoarse.Result, ExtractionSucceeded);
  // Half the cube size gives half the edge length, up to how the sphere cuts the cubes.
  EXPECT_NEAR(MeanEdgeLength(raw.Surface) / MeanEdgeLength(rawCoarse.Surface), 0.5, 0.05);

  const Output remeshed = Extract(field, sphere, 0, 2.0, 1);
  ASSERT_EQ(remeshed.Result, ExtractionSucceeded);
  // The goal is half the raw mean edge length; splits and collapses keep edges between 0.8 and
  // 4/3 of the goal, so the mean lands in that range.
  const double goal = 0.5 * MeanEdgeLength(raw.Surface);
  const double mean = MeanEdgeLength(remeshed.Surface);
  EXPECT_GE(mean, 0.8 * goal);
  EXPECT_LE(mean, 4.0 / 3.0 * goal);
  EXPECT_LE(WorstSphereDistance(remeshed.Surface), RemeshedTolerance);
}

TEST(ExtractRemeshedSurface, ModeZeroReturnsTheRawSurfaceUnchecked)
{
  const auto field = SphereField();
  const Output out = Extract(field, VolumeFunction(field), 1, 1.0, 0);
  ASSERT_EQ(out.Result, ExtractionSucceeded);
  EXPECT_EQ(out.Message, "untouched");
  EXPECT_EQ(out.StandardOutput, "Marching cubes\n");
  EXPECT_TRUE(TestSupport::IsClosedAndConsistentlyOriented(TrianglesOf(out.Surface)));
  EXPECT_LE(WorstSphereDistance(out.Surface), RawTolerance);

  // A surface with a non-manifold edge goes back as it came.
  const auto cubes = TestSupport::MakeTwoCubesTouchingAlongEdge();
  const Output unchecked = RemeshRaw(cubes, TwoCubesFunction(), 0);
  EXPECT_EQ(unchecked.Result, ExtractionSucceeded);
  EXPECT_EQ(unchecked.Message, "untouched");
  EXPECT_EQ(unchecked.StandardError, "");
  EXPECT_EQ(TrianglesOf(unchecked.Surface), TrianglesOf(cubes));
}

TEST(ExtractRemeshedSurface, VolumeSampledOnAllThreadsGivesTheSameRawSurface)
{
  // The volume function is sampled on all threads, each with a copy of its own; the sum holding
  // it gives the same values on one thread. The raw surfaces must agree bit for bit, whatever
  // the number of threads.
  const auto field = SphereField();
  const Output reference = Extract(field, SummedVolumeFunction(field), 1, 1.0, 0);
  ASSERT_EQ(reference.Result, ExtractionSucceeded);
  ASSERT_GT(reference.Surface->GetNumberOfPolys(), 0);
  vtkDataArray* expected = reference.Surface->GetPoints()->GetData();
  for (int threads : { 1, 3 })
  {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    SetNumberOfThreads(threads);
    const Output out = Extract(field, VolumeFunction(field), 1, 1.0, 0);
    SetNumberOfThreads(0);
    ASSERT_EQ(out.Result, ExtractionSucceeded);
    EXPECT_EQ(TrianglesOf(out.Surface), TrianglesOf(reference.Surface));
    vtkDataArray* points = out.Surface->GetPoints()->GetData();
    ASSERT_EQ(points->GetNumberOfValues(), expected->GetNumberOfValues());
    for (vtkIdType i = 0; i < points->GetNumberOfValues(); ++i)
    {
      ASSERT_EQ(points->GetVariantValue(i).ToDouble(), expected->GetVariantValue(i).ToDouble())
        << "value " << i;
    }
  }
}

TEST(ExtractRemeshedSurface, ModeTwoOnlyProjects)
{
  const auto field = SphereField();
  for (const Implicit& function : { VolumeFunction(field), AnalyticSphere() })
  {
    SCOPED_TRACE(function.Function->GetClassName());
    const Output out = Extract(field, function, 1, 1.0, 2);
    ASSERT_EQ(out.Result, ExtractionSucceeded) << out.StandardError;
    EXPECT_EQ(out.Message, "untouched");
    EXPECT_EQ(out.StandardOutput.rfind(
                "Marching cubes\nNo real remeshing - just projecting points to zero level\n", 0),
      0u);
    // No consistency check and no normals in this mode.
    EXPECT_EQ(out.StandardOutput.find("non-manifold"), std::string::npos);
    EXPECT_EQ(out.Surface->GetPointData()->GetNormals(), nullptr);
    EXPECT_GT(out.Surface->GetNumberOfPolys(), 0);
    EXPECT_LE(WorstSphereDistance(out.Surface), RemeshedTolerance) << ProjectionHint;
  }
}

TEST(ExtractRemeshedSurface, MarchingCubesFollowsTheIsoValue)
{
  // The contour at iso-value 0.25 of the sphere's distance is the sphere of radius 1.25.
  const auto field = SphereField();
  const Output out = Extract(field, VolumeFunction(field), 1, 1.0, 0, nullptr, 0.25);
  ASSERT_EQ(out.Result, ExtractionSucceeded);
  EXPECT_LE(WorstSphereDistance(out.Surface, 1.25), 2.0 * Spacing * Spacing / (8.0 * 1.25));
  // The polygoniser always follows the zero level (bisection adds s/1024 to the interpolation
  // error).
  const Output zero = Extract(field, VolumeFunction(field), 0, 1.0, 0, nullptr, 0.25);
  ASSERT_EQ(zero.Result, ExtractionSucceeded);
  EXPECT_LE(WorstSphereDistance(zero.Surface), RawTolerance + Spacing / 1024.0);
}

TEST(ExtractRemeshedSurface, NoCrossingFailsWithItsMessage)
{
  const auto positive = ConstantField(1.0);
  struct Case
  {
    int Polygoniser;
    int RemeshMode;
    const char* Message;
  };
  const Case cases[] = { { 0, 1, "Bloomenthal fail can't find starting point" },
    { 0, 0, "Bloomenthal fail can't find starting point" },
    { 1, 1, "Iso-surface contains less than 3 points!" },
    { 1, 0, "Iso-surface contains less than 3 points!" },
    { 1, 2, "Iso-surface contains less than 3 points!" } };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "polygoniser " << c.Polygoniser << " mode " << c.RemeshMode);
    const Output out =
      Extract(positive, VolumeFunction(positive), c.Polygoniser, 1.0, c.RemeshMode);
    EXPECT_EQ(out.Result, ExtractionFailed);
    EXPECT_EQ(out.Message, c.Message);
    EXPECT_EQ(out.StandardError, std::string(c.Message) + "\n");
    EXPECT_EQ(out.Surface->GetNumberOfPoints(), 0);
  }
}

TEST(ExtractRemeshedSurface, ImpossibleArgumentsFail)
{
  const auto field = SphereField();
  {
    SCOPED_TRACE("unknown remesh mode");
    const Output out = Extract(field, VolumeFunction(field), 1, 1.0, 7);
    EXPECT_EQ(out.Result, ExtractionFailed);
    EXPECT_EQ(out.Message, "Unknown remesh mode 7");
    EXPECT_EQ(out.StandardError, "Unknown remesh mode 7\n");
    EXPECT_EQ(out.Surface->GetNumberOfPoints(), 0);
  }
  for (double factor : { 0.0, -2.0 })
  {
    SCOPED_TRACE(testing::Message() << "cell-size factor " << factor << " for the polygoniser");
    const Output out = Extract(field, VolumeFunction(field), 0, factor, 1);
    EXPECT_EQ(out.Result, ExtractionFailed);
    EXPECT_EQ(out.Message, "Bloomenthal fail cell size must be a positive number");
    EXPECT_EQ(out.Surface->GetNumberOfPoints(), 0);
  }
  {
    SCOPED_TRACE("missing field");
    vtkNew<vtkPolyData> output;
    std::string message;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ExtractRemeshedSurface(nullptr, nullptr, SurfaceExtractionOptions(), output, message),
      ExtractionFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message + "\n");
    EXPECT_FALSE(message.empty());
  }
}

TEST(ExtractRemeshedSurface, TouchingCubesAreRepairedAndRemeshed)
{
  const auto cubes = TestSupport::MakeTwoCubesTouchingAlongEdge();
  const auto function = TwoCubesFunction();
  const Output out = RemeshRaw(cubes, function, 1);
  ASSERT_EQ(out.Result, ExtractionWithFallback) << out.StandardError;
  EXPECT_EQ(out.Message, "Remeshed surface after removal of non-manifold edges");
  EXPECT_NE(out.StandardError.find("Surface contains 1 non-manifold edges!\n"), std::string::npos);
  const std::string& text = out.StandardOutput;
  const size_t trying = text.find("Trying to fix non-manifold edges\n");
  const size_t removed = text.find("Found and removed 4 triangles with non-manifold edges\n");
  const size_t remeshing = text.find("Succesfully removed non-manifold edges. Now remeshing\n");
  ASSERT_NE(trying, std::string::npos);
  ASSERT_NE(removed, std::string::npos);
  ASSERT_NE(remeshing, std::string::npos);
  EXPECT_LT(trying, removed);
  EXPECT_LT(removed, remeshing);

  // What comes back is a remeshed, manifold surface with normals, on the two boxes.
  const auto triangles = TrianglesOf(out.Surface);
  ASSERT_FALSE(triangles.empty());
  EXPECT_EQ(TestSupport::CountNonManifoldEdges(triangles), 0);
  EXPECT_NE(out.Surface->GetPointData()->GetNormals(), nullptr);
  std::string message;
  EXPECT_TRUE(CheckSurfaceConsistency(out.Surface, message)) << message;
  // It was remeshed, not handed back: the repaired surface kept all 16 points and 20 triangles,
  // and splitting its edges of length 1 to 1.4 (goal: their mean, about 1.1) changes both. Its
  // vertices stay in the cubes' box; how close they come to the faces depends on the
  // projection's reading of this function's gradient, which the sphere cases check against the
  // system's own implicit volume.
  EXPECT_NE(triangles.size(), 20u);
  double bounds[6];
  out.Surface->GetBounds(bounds);
  const double margin = 0.1 * MeanEdgeLength(cubes);
  EXPECT_GE(bounds[0], -margin);
  EXPECT_LE(bounds[1], 2.0 + margin);
  EXPECT_GE(bounds[2], -margin);
  EXPECT_LE(bounds[3], 2.0 + margin);
  EXPECT_GE(bounds[4], -margin);
  EXPECT_LE(bounds[5], 1.0 + margin);
}

TEST(ExtractRemeshedSurface, RepairFallbacksAndRefusals)
{
  const auto function = TwoCubesFunction();
  {
    SCOPED_TRACE("repair not allowed");
    const Output out = RemeshRaw(TestSupport::MakeTwoCubesTouchingAlongEdge(), function, 1, false);
    EXPECT_EQ(out.Result, ExtractionFailed);
    EXPECT_EQ(out.Message, "Surface contains 1 non-manifold edges!");
    EXPECT_EQ(out.StandardError, "Surface contains 1 non-manifold edges!\n");
    EXPECT_EQ(out.Surface->GetNumberOfPoints(), 0);
  }
  {
    // A quad stops the removal filter, its empty output fails the second check and the raw
    // surface comes back.
    SCOPED_TRACE("non-triangle cell");
    auto raw = TestSupport::MakeTwoCubesTouchingAlongEdge();
    const vtkIdType quad[4] = { 0, 1, 3, 2 };
    raw->GetPolys()->InsertNextCell(4, quad);
    vtkNew<vtkStringOutputWindow> toolkitErrors;
    vtkOutputWindow* previous = vtkOutputWindow::GetInstance();
    previous->Register(nullptr);
    vtkOutputWindow::SetInstance(toolkitErrors);
    const Output out = RemeshRaw(raw, function, 1);
    vtkOutputWindow::SetInstance(previous);
    previous->UnRegister(nullptr);
    EXPECT_EQ(out.Result, ExtractionWithFallback);
    EXPECT_NE(
      std::string(toolkitErrors->GetOutput()).find("Only handles triangles"), std::string::npos);
    EXPECT_NE(out.StandardOutput.find("Could not remove non-manifold edges\n"), std::string::npos);
    EXPECT_EQ(out.Message, "Iso-surface contains less than 3 points!");
    EXPECT_EQ(out.Surface->GetNumberOfCells(), raw->GetNumberOfCells());
    EXPECT_EQ(out.Surface->GetNumberOfPoints(), raw->GetNumberOfPoints());
  }
}

TEST(ExtractRemeshedSurface, RemesherRefusalReturnsTheRawSurface)
{
  // A point with a non-finite coordinate that no triangle uses passes the consistency check but
  // the remesher refuses the surface.
  const auto field = SphereField();
  const Implicit volume = VolumeFunction(field);
  auto raw = TestSupport::MakeTwoCubesTouchingAlongEdge();
  raw->GetPolys()->Initialize();
  const vtkIdType triangle[3] = { 0, 1, 2 };
  raw->GetPolys()->InsertNextCell(3, triangle);
  raw->GetPoints()->InsertNextPoint(std::nan(""), 0.0, 0.0);
  for (int mode : { 1, 2 })
  {
    SCOPED_TRACE(mode);
    const Output out = RemeshRaw(raw, volume, mode);
    EXPECT_EQ(out.Result, ExtractionWithFallback);
    EXPECT_NE(out.StandardOutput.find("Raw iso-surface is returned since Quill can not remesh \n"),
      std::string::npos);
    EXPECT_EQ(out.Message, "untouched");
    EXPECT_EQ(TrianglesOf(out.Surface), TrianglesOf(raw));
    EXPECT_EQ(out.Surface->GetNumberOfPoints(), raw->GetNumberOfPoints());
  }
}

TEST(ExtractRemeshedSurface, TargetLengthSource)
{
  const auto field = SphereField();
  // Points on the sphere asking for edges of 0.2 (1.6 voxels, longer than the raw edges).
  auto source = TestSupport::MakeSphereCloud(500, SphereRadius, 0.0, 7, false, SphereCentre);
  constexpr double TargetLength = 0.2;
  {
    SCOPED_TRACE("double scalars: adaptive remeshing");
    vtkNew<vtkDoubleArray> lengths;
    lengths->SetNumberOfTuples(source->GetNumberOfPoints());
    lengths->Fill(TargetLength);
    source->GetPointData()->SetScalars(lengths);
    const Output out = Extract(field, AnalyticSphere(), 1, 1.0, 1, source);
    ASSERT_EQ(out.Result, ExtractionSucceeded) << out.StandardError;
    EXPECT_EQ(out.StandardOutput.find("No target edge length scalars exist"), std::string::npos);
    // Splits and collapses keep edges between 0.8 and 4/3 of the target.
    const double mean = MeanEdgeLength(out.Surface);
    EXPECT_GE(mean, 0.8 * TargetLength);
    EXPECT_LE(mean, 4.0 / 3.0 * TargetLength);
    EXPECT_TRUE(TestSupport::IsClosedAndConsistentlyOriented(TrianglesOf(out.Surface)));
  }
  {
    SCOPED_TRACE("float scalars: uniform remeshing");
    vtkNew<vtkFloatArray> lengths;
    lengths->SetNumberOfTuples(source->GetNumberOfPoints());
    lengths->Fill(TargetLength);
    source->GetPointData()->SetScalars(lengths);
    const Output out = Extract(field, AnalyticSphere(), 1, 1.0, 1, source);
    ASSERT_EQ(out.Result, ExtractionSucceeded) << out.StandardError;
    EXPECT_NE(
      out.StandardOutput.find("No target edge length scalars exist - normal uniform remeshing\n"),
      std::string::npos);
    EXPECT_LE(WorstSphereDistance(out.Surface, SphereRadius), RemeshedTolerance);
  }
}

}
