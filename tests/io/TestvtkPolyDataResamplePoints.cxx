/*
 * Checks the filter that thins a cloud to a wanted number of points by stepping through the input
 * at a fractional stride. IndexedCloud encodes the source index in the data, so the list returned
 * by Resample tells which points were chosen. The tests compare those lists, then look at which
 * arrays survive, the copy made when too many points are wanted, and the messages on failure. A
 * last test thins a sphere to confirm that positions and normals stay paired.
 */
#include "io/vtkPolyDataResamplePoints.h"

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tessela
{

namespace
{
// n points whose x coordinate is their index, with float normals, double scalars equal to
// 10 x the index and a colour array, so that every chosen point names its source.
vtkSmartPointer<vtkPolyData> IndexedCloud(int n)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkFloatArray> normals;
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> scalars;
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("Colors");
  colours->SetNumberOfComponents(3);
  for (int i = 0; i < n; ++i)
  {
    points->InsertNextPoint(i, 0, 0);
    // Odd points face up and even ones down, so a normal attached to a neighbouring point has the
    // wrong sign.
    normals->InsertNextTuple3(0, 0, i % 2 ? 1 : -1);
    scalars->InsertNextValue(10.0 * i);
    colours->InsertNextTuple3(1, 2, 3);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->GetPointData()->SetNormals(normals);
  cloud->GetPointData()->SetScalars(scalars);
  // Added as an ordinary array, not as the active scalars, so it can be looked up only by name and
  // leaves the double scalars active.
  cloud->GetPointData()->AddArray(colours);
  return cloud;
}

// Runs the filter and returns the x coordinates of the result as integers, which are source
// indices only for clouds from IndexedCloud. The output parameter keeps the data alive after the
// filter is gone. When the filter fails, the output is still dereferenced here and yields an empty
// list.
std::vector<int> Resample(vtkPolyData* input, int wanted, vtkSmartPointer<vtkPolyData>& output)
{
  vtkNew<vtkPolyDataResamplePoints> resampler;
  resampler->SetInputData(input);
  resampler->SetNumberOfPoints(wanted);
  resampler->Update();
  output = resampler->GetOutput();
  std::vector<int> chosen;
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    chosen.push_back(static_cast<int>(output->GetPoint(i)[0]));
  }
  return chosen;
}

std::vector<int> Range(int n)
{
  std::vector<int> values(n);
  std::iota(values.begin(), values.end(), 0);
  return values;
}
}

TEST(vtkPolyDataResamplePoints, StepsThroughTheInputWithAFractionalStride)
{
  struct Case
  {
    int Input;
    int Wanted;
    std::vector<int> Chosen;
  };
  // The k-th choice is k times Input / Wanted, rounded down. For 10 to 4 the stride is 2.5, so 0,
  // 2.5, 5 and 7.5 give 0, 2, 5 and 7. For 1000 to 999 the last choice is 998 x 1000 / 999, about
  // 998.999, which gives 998.
  const Case cases[] = {
    { 10, 4, { 0, 2, 5, 7 } },
    { 10, 3, { 0, 3, 6 } },
    { 7, 7, Range(7) },
    { 1000, 1000, Range(1000) },
    // The stride 1000/999 falls behind by one over the run: only the last point is dropped.
    { 1000, 999, Range(999) },
    { 5, 1, { 0 } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.Input) + " to " + std::to_string(c.Wanted));
    vtkSmartPointer<vtkPolyData> output;
    EXPECT_EQ(Resample(IndexedCloud(c.Input), c.Wanted, output), c.Chosen);
    EXPECT_EQ(output->GetNumberOfVerts(), static_cast<vtkIdType>(c.Chosen.size()));
  }
}

TEST(vtkPolyDataResamplePoints, CarriesNormalsAndDoubleScalarsOnly)
{
  vtkSmartPointer<vtkPolyData> output;
  Resample(IndexedCloud(10), 4, output);
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  // The input normals are floats, so the filter is expected to convert them to double.
  EXPECT_TRUE(vtkDoubleArray::SafeDownCast(normals));
  EXPECT_STREQ(normals->GetName(), "Normals");
  EXPECT_EQ(normals->GetComponent(1, 2), -1.0); // point 2
  EXPECT_EQ(normals->GetComponent(3, 2), 1.0);  // point 7
  vtkDataArray* scalars = output->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  // The third chosen point is source 5, whose scalar is 10 x 5.
  EXPECT_EQ(scalars->GetComponent(2, 0), 50.0);
  EXPECT_EQ(output->GetPointData()->GetArray("Colors"), nullptr);

  // Scalars that are not doubles are dropped too.
  vtkSmartPointer<vtkPolyData> input = IndexedCloud(10);
  vtkNew<vtkFloatArray> floatScalars;
  floatScalars->SetNumberOfTuples(10);
  floatScalars->FillValue(1.0f);
  // Takes the place of the double scalars as the active ones, so the type is what differs from the
  // first run.
  input->GetPointData()->SetScalars(floatScalars);
  Resample(input, 4, output);
  EXPECT_EQ(output->GetPointData()->GetScalars(), nullptr);
}

TEST(vtkPolyDataResamplePoints, CopiesEverythingWhenAskedForMoreThanThereIs)
{
  // Capture has to start before the filter runs, and GetCapturedStdout ends it, so the filter must
  // have updated in between.
  testing::internal::CaptureStdout();
  vtkSmartPointer<vtkPolyData> output;
  const std::vector<int> chosen = Resample(IndexedCloud(5), 8, output);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
    "Input points 5 you asked for 8 input points are copied\n");
  EXPECT_EQ(chosen, Range(5));
  // A whole copy keeps the arrays the thinning would drop.
  EXPECT_NE(output->GetPointData()->GetArray("Colors"), nullptr);
}

TEST(vtkPolyDataResamplePoints, FailsOnAnEmptyInputOrAnImpossibleCount)
{
  TestSupport::ToolkitMessages messages;
  vtkSmartPointer<vtkPolyData> output;
  vtkNew<vtkPolyData> empty;
  // The result is empty but not null, as Resample reads its point count.
  EXPECT_TRUE(Resample(empty, 10, output).empty());
  EXPECT_TRUE(messages.Contains("No points to resample"));
  // A count of 0 is rejected even though the input has points, and the message quotes the
  // offending value.
  EXPECT_TRUE(Resample(IndexedCloud(5), 0, output).empty());
  EXPECT_TRUE(messages.Contains("NumberOfPoints must be at least 1, not 0"));
}

TEST(vtkPolyDataResamplePoints, ThinnedSphereStaysOnTheSphere)
{
  vtkSmartPointer<vtkPolyData> sphere = TestSupport::MakeSphereCloud(5000, 1.5, 0.0, 11, true);
  vtkSmartPointer<vtkPolyData> output;
  // The stride here is about 4.05, so the choice is not a plain every-fourth-point pick.
  Resample(sphere, 1234, output);
  ASSERT_EQ(output->GetNumberOfPoints(), 1234);
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    const double* p = output->GetPoint(i);
    // Points are copied, not moved: on the sphere to float rounding of the fixture.
    EXPECT_NEAR(TestSupport::DistanceToSphere(p, 1.5), 0.0, 1e-6);
    double n[3];
    output->GetPointData()->GetNormals()->GetTuple(i, n);
    for (int c = 0; c < 3; ++c)
    {
      // On a sphere centred at the origin the outward unit normal is the position divided by the
      // radius, so a normal taken from another point would not match.
      EXPECT_NEAR(n[c], p[c] / 1.5, 1e-6);
    }
  }
}

}
