/*
 * Feeds short texts to vtk3DMDTxtReader and checks the points, normals, scalars and error messages
 * that come back. The texts show where reading begins, which decoration around the numbers is
 * passed over, and what ends it. A line that does not convert ends the data quietly, while a text
 * without usable data or with a number out of range must give an error and no points.
 */
#include "io/vtk3DMDTxtReader.h"

#include "support/ReaderSupport.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessela
{

namespace
{
using ReadResult = TestSupport::ReaderRun;

ReadResult Read3DMD(const std::string& text)
{
  vtkNew<vtk3DMDTxtReader> reader;
  return TestSupport::ReadText(reader.Get(), "scan.3dmtxt", text);
}

// Gives one x per point in output order. With a different x in each record, the list shows which
// records were read.
std::vector<double> XCoordinates(vtkPolyData* data)
{
  std::vector<double> xs;
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    xs.push_back(data->GetPoint(i)[0]);
  }
  return xs;
}
}

TEST(vtk3DMDTxtReader, ReadsDecoratedDataLines)
{
  // A record carries ten numbers: index, three coordinates, three normal components, a value and
  // two more. The first line gives 0, 1.5, -2, 30, 0, 0, 2, 0.25, 7 and 1, so the e of 3e1 must
  // survive although other lower-case letters are passed over.
  const ReadResult result =
    Read3DMD("3dMD export\n"
             "vertices: 3\n"
             "position 0 = (1.5, -2, 3e1) normal: (0; 0; 2) val=0.25 q 7 k 1\n"
             "position 1 = (4, 5, 6) normal: (3, 4, 0) val=1 q 7 k 1\r\n"
             "position 2 = (7, 8, 9) normal: (0, 0, 0) val=2 q 7 k 1\n"
             "faces\n"
             "position 3 = (10, 11, 12) normal: (0, 0, 1) val=3 q 7 k 1\n");
  EXPECT_EQ(result.Errors, "");
  vtkPolyData* out = result.Output;
  // Reading stops at the first line without "position", so the last record is not read.
  ASSERT_EQ(out->GetNumberOfPoints(), 3);
  EXPECT_EQ(out->GetNumberOfVerts(), 3);
  double p[3];
  out->GetPoint(0, p);
  EXPECT_DOUBLE_EQ(p[0], 1.5);
  EXPECT_DOUBLE_EQ(p[1], -2.0);
  EXPECT_DOUBLE_EQ(p[2], 30.0);
  vtkDataArray* normals = out->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  // Unit normals, exact to rounding; a zero normal stays zero.
  TestSupport::ExpectTriples(normals, { { 0, 0, 1 }, { 0.6, 0.8, 0 }, { 0, 0, 0 } }, 1e-15);
  vtkDataArray* values = out->GetPointData()->GetScalars();
  ASSERT_NE(values, nullptr);
  // The scalar is the number after the normal, not one of the two behind it, which are 7 and 1 in
  // these records.
  EXPECT_EQ(values->GetComponent(0, 0), 0.25);
  EXPECT_EQ(values->GetComponent(2, 0), 2.0);
}

TEST(vtk3DMDTxtReader, StopsAtALineWhoseNumbersDoNotConvert)
{
  struct Case
  {
    const char* What;
    const char* ThirdLine;
  };
  // 'w' and capitals are not blanked, so they cut the record short; so does a missing number.
  const Case cases[] = {
    { "lower-case w", "position 2 (7, 8, 9) w (0, 0, 1) 2 7 1\n" },
    { "capital letter", "position 2 (7, 8, 9) Normal (0, 0, 1) 2 7 1\n" },
    { "record too short", "position 2 (7, 8, 9) (0, 0, 1) 2 7\n" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    // Two good records stand before the bad line and one after it. An x of 4 in the result would
    // mean that the bad line was skipped instead of ending the read.
    const ReadResult result = Read3DMD(std::string("position 0 (1, 0, 0) (0, 0, 1) 0 7 1\n"
                                                   "position 1 (2, 0, 0) (0, 0, 1) 1 7 1\n") +
                                       c.ThirdLine + "position 3 (4, 0, 0) (0, 0, 1) 3 7 1\n");
    EXPECT_EQ(result.Errors, "");
    EXPECT_EQ(XCoordinates(result.Output), (std::vector<double>{ 1, 2 }));
    EXPECT_EQ(result.Output->GetPointData()->GetScalars()->GetNumberOfTuples(), 2);
  }
}

TEST(vtk3DMDTxtReader, FailsOnFilesWithoutData)
{
  struct Case
  {
    const char* What;
    const char* Text;
    const char* Error;
  };
  // The third text has a complete record, but its line lacks a line feed and so counts as no data.
  // In the last one 2e999 lies beyond the largest double, about 1.8e308, which is an error and not
  // a quiet stop.
  const Case cases[] = {
    { "no position line", "header\nvertices 1\n", "Not a 3DMD. Missing data." },
    { "short lines never match", "positio\n", "Not a 3DMD. Missing data." },
    { "position on the last line without line end", "header\nposition 0 (1, 2, 3) (0, 0, 1) 0 0 0",
      "Not a 3DMD. Missing data." },
    { "coordinate beyond double range", "position 0 (1, 2e999, 3) (0, 0, 1) 0 0 0\n",
      "Number out of range in data line 1" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    const ReadResult result = Read3DMD(c.Text);
    // A substring search is enough because a toolkit error wraps the message in further text.
    EXPECT_NE(result.Errors.find(c.Error), std::string::npos) << result.Errors;
    EXPECT_EQ(result.Output->GetNumberOfPoints(), 0);
  }
}

}
