/*
 * Writes point clouds as PCD files into temporary folders and loads them again to see what
 * survives. ColouredSphere supplies the richest input, ReadBack does the loading, and
 * ExpectSameAsFloats compares coordinates and normals after narrowing the originals to float.
 * Header text, colours and sensor pose are compared exactly in the tests themselves. The remaining
 * cases cover bare points, the route through WriteGeometry and ReadGeometry, and two failing
 * writes. The tests share no state, since they build their own clouds, folders and writers.
 */
#include "io/vtkPCDWriter.h"

#include "io/GeometryFiles.h"
#include "io/PCDFiles.h"
#include "io/vtkPCDReader.h"

#include "support/ReaderSupport.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkFieldData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <string>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
// A noisy sphere with its normals, colours that vary with the point, and a sensor pose: every
// value has more digits than a float keeps.
vtkSmartPointer<vtkPolyData> ColouredSphere()
{
  vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakeSphereCloud(300, 3.0, 0.01, 11, true);
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("Colors");
  colours->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    // The modulo keeps the channels within 0 to 255, and the three different patterns make swapped
    // channels visible: point 100 gets (100, 188, 155), as 700 % 256 is 188.
    colours->InsertNextTuple3(i % 256, (7 * i) % 256, 255 - i % 256);
  }
  // Being the active scalars is what lets the round trip test fetch the colours with GetScalars on
  // both sides.
  cloud->GetPointData()->SetScalars(colours);
  // Floats near one million are 0.0625 apart, so a pose squeezed through single precision would
  // come back as 1000000.3125 instead of 1000000.3.
  const double position[3] = { 0.1, -2.5, 1e6 + 0.3 };
  // The squares add up to 1, so this is a unit quaternion, and its single negative component shows
  // up a lost sign or a changed order.
  const double orientation[4] = { 0.5, 0.5, -0.5, 0.5 };
  SetSensorViewpoint(cloud, position, orientation);
  return cloud;
}

vtkSmartPointer<vtkPolyData> ReadBack(const std::string& name)
{
  vtkNew<vtkPCDReader> reader;
  reader->SetFileName(name.c_str());
  reader->Update();
  // This has to be EXPECT, because the ASSERT macros return without a value and so compile only in
  // functions returning void.
  EXPECT_EQ(reader->GetFailureReason(), "");
  // The smart pointer takes its own reference, which keeps the data alive once the reader is
  // destroyed at the end of this function.
  vtkSmartPointer<vtkPolyData> back = reader->GetOutput();
  return back;
}

// Expects every tuple of read to be the float nearest to that of written: the file's values
// are single precision by design, and both data kinds must carry the float exactly.
void ExpectSameAsFloats(vtkDataArray* written, vtkDataArray* read)
{
  // A failed ASSERT leaves only this helper, not the test that called it. The checks on null and
  // size must come first because the loop indexes read by the tuple count of written.
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->GetNumberOfTuples(), written->GetNumberOfTuples());
  ASSERT_EQ(read->GetNumberOfComponents(), 3);
  for (vtkIdType i = 0; i < written->GetNumberOfTuples(); ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      // GetComponent returns double and the float is widened back to double for the comparison, so
      // the match is exact, with no tolerance.
      ASSERT_EQ(read->GetComponent(i, c), static_cast<float>(written->GetComponent(i, c)))
        << "tuple " << i << ", component " << c;
    }
  }
}
}

TEST(vtkPCDWriter, RoundTripsPointsNormalsColoursAndPoseInBothDataKinds)
{
  vtkSmartPointer<vtkPolyData> cloud = ColouredSphere();
  for (const bool binary : { true, false })
  {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    TemporaryDirectory folder;
    const std::string name = folder.File("cloud.pcd");
    vtkNew<vtkPCDWriter> writer;
    writer->SetInputData(cloud);
    writer->SetFileName(name.c_str());
    // The binary pass leaves the file type untouched, so it also pins binary as the writer's
    // default.
    if (!binary)
    {
      writer->SetFileTypeToASCII();
    }
    ASSERT_EQ(writer->Write(), 1);
    const std::string text = TestSupport::ReadTextFile(name);
    // Calling rfind with position 0 can match only at the very start, so a result of 0 means that
    // the file begins with this header.
    EXPECT_EQ(text.rfind("# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
                         "FIELDS x y z normal_x normal_y normal_z rgb\n"
                         "SIZE 4 4 4 4 4 4 4\nTYPE F F F F F F F\nCOUNT 1 1 1 1 1 1 1\n"
                         "WIDTH 300\nHEIGHT 1\n"
                         "VIEWPOINT 0.1 -2.5 1000000.3 0.5 0.5 -0.5 0.5\n"
                         "POINTS 300\n" +
                           std::string(binary ? "DATA binary\n" : "DATA ascii\n"),
                0),
      0u);
    if (binary)
    {
      // Seven 4-byte values a point after the header.
      EXPECT_EQ(text.size() - (text.find("DATA binary\n") + 12), 300u * 28u);
    }

    vtkSmartPointer<vtkPolyData> back = ReadBack(name);
    ASSERT_EQ(back->GetNumberOfPoints(), 300);
    // The reader is expected to add one vertex cell per point.
    EXPECT_EQ(back->GetNumberOfVerts(), 300);
    ExpectSameAsFloats(cloud->GetPoints()->GetData(), back->GetPoints()->GetData());
    ExpectSameAsFloats(cloud->GetPointData()->GetNormals(), back->GetPointData()->GetNormals());
    vtkDataArray* colours = cloud->GetPointData()->GetScalars();
    vtkDataArray* backColours = back->GetPointData()->GetScalars();
    ASSERT_NE(backColours, nullptr);
    for (vtkIdType i = 0; i < 300; ++i)
    {
      for (int c = 0; c < 3; ++c)
      {
        ASSERT_EQ(backColours->GetComponent(i, c), colours->GetComponent(i, c)) << i;
      }
    }
    // The pose goes through the text of the header with all its digits.
    double position[3], orientation[4];
    // The position is compared with the original doubles, unlike the coordinates, which are
    // compared as floats.
    ASSERT_TRUE(GetSensorViewpoint(back, position, orientation));
    EXPECT_EQ(position[0], 0.1);
    EXPECT_EQ(position[1], -2.5);
    EXPECT_EQ(position[2], 1e6 + 0.3);
    EXPECT_EQ(orientation[0], 0.5);
    EXPECT_EQ(orientation[2], -0.5);
  }
}

TEST(vtkPCDWriter, PlainPointsGetOnlyCoordinatesAndTheIdentityPose)
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(1.5, -2.0, 0.25);
  // As a float, 1e-3 is slightly more than 0.001. The text expected below shows it with nine
  // significant digits, which are enough to recover any float exactly.
  points->InsertNextPoint(1e-3, 4.0, 8.0);
  vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakeCloud(points);
  // Double scalars are not colours.
  vtkNew<vtkDoubleArray> values;
  values->InsertNextValue(1.0);
  values->InsertNextValue(2.0);
  cloud->GetPointData()->SetScalars(values);
  TemporaryDirectory folder;
  const std::string name = folder.File("plain.pcd");
  vtkNew<vtkPCDWriter> writer;
  writer->SetInputData(cloud);
  writer->SetFileName(name.c_str());
  writer->SetFileTypeToASCII();
  ASSERT_EQ(writer->Write(), 1);
  // Comparing the whole text also proves that no normal or rgb columns were written and that the
  // double scalars left no trace.
  EXPECT_EQ(TestSupport::ReadTextFile(name),
    "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\n"
    "TYPE F F F\nCOUNT 1 1 1\nWIDTH 2\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 2\n"
    "DATA ascii\n1.5 -2 0.25\n0.00100000005 4 8\n");
  vtkSmartPointer<vtkPolyData> back = ReadBack(name);
  EXPECT_EQ(back->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(back->GetPointData()->GetScalars(), nullptr);
  double position[3], orientation[4];
  // The test sets no pose, yet one is found after reading, because the header states the identity.
  // Its quaternion puts the scalar part first, hence the 1 at index 0.
  ASSERT_TRUE(GetSensorViewpoint(back, position, orientation));
  EXPECT_EQ(orientation[0], 1.0);
}

TEST(vtkPCDWriter, GeometryDispatchWritesAndReadsPCD)
{
  // The oriented-normals cloud of a run is written this way when the output is a .pcd file.
  vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakeSphereCloud(500, 2.0, 0.0, 5, true);
  TemporaryDirectory folder;
  const std::string name = folder.File("Result_NormalData.pcd");
  // No writer is named here. The file name and the cloud are all that WriteGeometry gets.
  ASSERT_TRUE(WriteGeometry(name, cloud));
  vtkSmartPointer<vtkPolyData> back = ReadGeometry(name);
  ASSERT_NE(back, nullptr);
  ExpectSameAsFloats(cloud->GetPoints()->GetData(), back->GetPoints()->GetData());
  ExpectSameAsFloats(cloud->GetPointData()->GetNormals(), back->GetPointData()->GetNormals());
}

TEST(vtkPCDWriter, FailsWithoutPointsOrWithoutAFolder)
{
  TemporaryDirectory folder;
  // Must exist before the writes below, so that the messages they raise are collected for the two
  // checks at the end.
  TestSupport::ToolkitMessages messages;
  {
    vtkNew<vtkPolyData> empty;
    vtkNew<vtkPCDWriter> writer;
    writer->SetInputData(empty);
    const std::string name = folder.File("empty.pcd");
    writer->SetFileName(name.c_str());
    EXPECT_EQ(writer->Write(), 0);
    // A refused write must not leave an empty or partial file behind.
    EXPECT_FALSE(TestSupport::FileExists(name));
  }
  {
    vtkNew<vtkPCDWriter> writer;
    writer->SetInputData(ColouredSphere());
    // The subfolder is never created, so opening the file fails, and the writer is expected to
    // report that rather than create the folder.
    const std::string name = folder.File("missing/cloud.pcd");
    writer->SetFileName(name.c_str());
    EXPECT_EQ(writer->Write(), 0);
    EXPECT_EQ(writer->GetErrorCode(), vtkErrorCode::CannotOpenFileError);
  }
  EXPECT_TRUE(messages.Contains("No data to write!"));
  EXPECT_TRUE(messages.Contains("Couldn't open file"));
}

}
