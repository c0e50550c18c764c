/*
 * Reads small ARANZ texts with vtkARANZReader and writes clouds with vtkARANZWriter. The reader
 * tests cover the index lines, which announce the counts, and the data blocks that follow in the
 * same order: locations, then values, gradients or triangles. Each malformed text must give its
 * own message and an empty output. The writer tests compare the header text and then read the file
 * back, so the two classes are checked against each other within the precision of the written
 * digits.
 */
#include "io/vtkARANZReader.h"
#include "io/vtkARANZWriter.h"

#include "support/ReaderSupport.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
using ReadResult = TestSupport::ReaderRun;

// By default gradients come back as point normals; with gradientAsLines set they become line cells
// from each vertex to a tip.
ReadResult ReadARANZText(const std::string& text, bool gradientAsLines = false)
{
  vtkNew<vtkARANZReader> reader;
  reader->SetGradientAsLines(gradientAsLines);
  return TestSupport::ReadText(reader.Get(), "scan.aranz", text);
}

// The second number of an index line is the count of tuples, the first their width. Location 3 4
// therefore announces twelve coordinates and Tri 3 2 six vertex indices, counted from zero. The
// line between header and index is passed over.
const char* const FourPointsTwoTriangles = "%ARANZ-1.0\n"
                                           "some comment\n"
                                           "[index]\n"
                                           "Location Double 3 4;\n"
                                           "Tri Int 3 2;\n"
                                           "[ascii]\n"
                                           "0 0 0\n1 0 0\n0 1 0\n1 1 0\n"
                                           "0 1 2\n1 3 2\n";
}

TEST(vtkARANZReader, ReadsTrianglesWithoutVertexCells)
{
  const ReadResult result = ReadARANZText(FourPointsTwoTriangles);
  EXPECT_EQ(result.Errors, "");
  vtkPolyData* out = result.Output;
  ASSERT_EQ(out->GetNumberOfPoints(), 4);
  EXPECT_EQ(out->GetNumberOfPolys(), 2);
  // Vertex cells are made only when the file has no triangles; the next test, with locations
  // alone, expects one per point.
  EXPECT_EQ(out->GetNumberOfVerts(), 0);
  double p[3];
  out->GetPoint(3, p);
  EXPECT_DOUBLE_EQ(p[0], 1.0);
  EXPECT_DOUBLE_EQ(p[1], 1.0);
  vtkNew<vtkIdList> ids;
  // The corner order 1, 3, 2 must survive, because it decides which way the triangle faces.
  out->GetPolys()->GetCellAtId(1, ids);
  ASSERT_EQ(ids->GetNumberOfIds(), 3);
  EXPECT_EQ(ids->GetId(0), 1);
  EXPECT_EQ(ids->GetId(1), 3);
  EXPECT_EQ(ids->GetId(2), 2);
}

TEST(vtkARANZReader, WindowsLineEndsAndDataAcrossLines)
{
  // CR before the line feed is not part of the line; numbers may wrap freely between lines.
  const ReadResult result = ReadARANZText(
    "%ARANZ-1.0\r\n[index]\r\nLocation Double 3 2;\r\n[ascii]\r\n1.5 -2e1\r\n3\r\n4 5 6\r\n");
  EXPECT_EQ(result.Errors, "");
  // The first point is spread over two lines: 1.5 and -20 on one, 3 on the next. Only the count of
  // numbers separates points, so six numbers make two of them.
  ASSERT_EQ(result.Output->GetNumberOfPoints(), 2);
  EXPECT_EQ(result.Output->GetNumberOfVerts(), 2);
  double p[3];
  result.Output->GetPoint(0, p);
  EXPECT_DOUBLE_EQ(p[1], -20.0);
  EXPECT_DOUBLE_EQ(p[2], 3.0);
}

TEST(vtkARANZReader, GradientsBecomeUnitNormalsOrLines)
{
  // The gradients have lengths 2, 0 and 5. As normals they become (0, 0, 1), an unchanged zero and
  // (3/5, 4/5, 0); as lines they keep their length.
  const std::string text = "%ARANZ-1.0\n[index]\nLocation Double 3 3;\nValue Double 3;\n"
                           "Gradient Double 3 3;\n[ascii]\n"
                           "0 0 0  1 0 0  0 1 0\n"
                           "7 8 9\n"
                           "0 0 2  0 0 0  3 4 0\n";
  {
    SCOPED_TRACE("gradients as normals");
    const ReadResult result = ReadARANZText(text);
    EXPECT_EQ(result.Errors, "");
    vtkDataArray* normals = result.Output->GetPointData()->GetNormals();
    ASSERT_NE(normals, nullptr);
    EXPECT_STREQ(normals->GetName(), "Normals");
    // Normalised in double precision: exact to rounding.
    TestSupport::ExpectTriples(normals, { { 0, 0, 1 }, { 0, 0, 0 }, { 0.6, 0.8, 0 } }, 1e-15);
    EXPECT_EQ(result.Output->GetNumberOfLines(), 0);
  }
  {
    SCOPED_TRACE("gradients as lines");
    const ReadResult result = ReadARANZText(text, true);
    EXPECT_EQ(result.Errors, "");
    vtkPolyData* out = result.Output;
    // The three tips follow the three vertices, so the tip of vertex i is point i + 3. Vertex 2 at
    // (0, 1, 0) with gradient (3, 4, 0) puts point 5 at (3, 5, 0).
    ASSERT_EQ(out->GetNumberOfPoints(), 6);
    EXPECT_EQ(out->GetNumberOfLines(), 3);
    EXPECT_EQ(out->GetPointData()->GetNormals(), nullptr);
    // The tip of vertex 2 is vertex + gradient, and it repeats the vertex's value.
    double tip[3];
    out->GetPoint(5, tip);
    EXPECT_DOUBLE_EQ(tip[0], 3.0);
    EXPECT_DOUBLE_EQ(tip[1], 5.0);
    EXPECT_DOUBLE_EQ(tip[2], 0.0);
    vtkDataArray* values = out->GetPointData()->GetScalars();
    ASSERT_NE(values, nullptr);
    // The scalars must grow with the points, or the tips would have no value. Point 5 repeats the
    // 9 of vertex 2.
    ASSERT_EQ(values->GetNumberOfTuples(), 6);
    EXPECT_EQ(values->GetComponent(5, 0), 9.0);
    vtkNew<vtkIdList> ids;
    out->GetLines()->GetCellAtId(2, ids);
    // The line runs from the vertex to its tip, here from 2 to 5.
    EXPECT_EQ(ids->GetId(0), 2);
    EXPECT_EQ(ids->GetId(1), 5);
  }
}

TEST(vtkARANZReader, RejectsMalformedFilesWithTheirMessage)
{
  struct Case
  {
    const char* What;
    const char* Text;
    const char* Error;
  };
  // The texts are kept short so that one defect decides the message. The header must match to the
  // last character, so even a trailing blank is refused. A block that ends early is named in the
  // message, except for the locations, which give the bare text. Triangle indices must lie between
  // 0 and the vertex count less one: with three vertices, 3 and -1 both fail.
  const Case cases[] = {
    { "trailing blank on the header", "%ARANZ-1.0 \n[index]\nLocation D 3 1;\n[ascii]\n1 2 3\n",
      "Not an ARANZ file. Missing header." },
    { "empty file", "", "Not an ARANZ file. Missing header." },
    { "no index", "%ARANZ-1.0\nLocation D 3 1;\n", "Read error" },
    { "index without data", "%ARANZ-1.0\n[index]\nLocation D 3 1;\n", "Read error" },
    { "binary data", "%ARANZ-1.0\n[index]\nLocation D 3 1;\n[binary]\n",
      "Binary format not supported" },
    { "no location", "%ARANZ-1.0\n[index]\n[ascii]\n1 2 3\n", "Read error (nverts = 0)" },
    { "zero triangles", "%ARANZ-1.0\n[index]\nLocation D 3 1;\nTri I 3 0;\n[ascii]\n1 2 3\n",
      "Read error (ntriangles = 0)" },
    { "points run short", "%ARANZ-1.0\n[index]\nLocation D 3 2;\n[ascii]\n1 2 3\n4 5\n",
      "Read error" },
    { "values run short",
      "%ARANZ-1.0\n[index]\nLocation D 3 2;\nValue D 2;\n[ascii]\n1 2 3 4 5 6\n7\n",
      "Read error (scalars)" },
    { "gradients run short",
      "%ARANZ-1.0\n[index]\nLocation D 3 1;\nGradient D 3 1;\n[ascii]\n1 2 3\n1 1\n",
      "Read error (gradient)" },
    { "triangles run short",
      "%ARANZ-1.0\n[index]\nLocation D 3 3;\nTri I 3 2;\n[ascii]\n0 0 0 1 0 0 0 1 0\n0 1 2\n",
      "Read error (triangles)" },
    { "triangle index past the vertices",
      "%ARANZ-1.0\n[index]\nLocation D 3 3;\nTri I 3 1;\n[ascii]\n0 0 0 1 0 0 0 1 0\n0 1 3\n",
      "Read error (triangle 0 has vertex index 3 outside 0..2)" },
    { "negative triangle index",
      "%ARANZ-1.0\n[index]\nLocation D 3 3;\nTri I 3 1;\n[ascii]\n0 0 0 1 0 0 0 1 0\n0 -1 2\n",
      "Read error (triangle 0 has vertex index -1 outside 0..2)" },
    { "coordinate beyond double range",
      "%ARANZ-1.0\n[index]\nLocation D 3 1;\n[ascii]\n1 2e999 3\n",
      "Read error (number out of range)" },
    // The count is not trusted for memory: a huge one fails as soon as the data end.
    { "count far beyond the data",
      "%ARANZ-1.0\n[index]\nLocation D 3 4000000000000000000;\n[ascii]\n1 2 3\n", "Read error" },
    { "negative count", "%ARANZ-1.0\n[index]\nLocation D 3 -5;\n[ascii]\n1 2 3\n",
      "Read error (nverts = -5)" },
    { "not-a-number word", "%ARANZ-1.0\n[index]\nLocation D 3 1;\n[ascii]\n1 nan 3\n",
      "Read error" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.What);
    const ReadResult result = ReadARANZText(c.Text);
    // The colon in front and the line feed behind pin the whole message. Without them the bare
    // "Read error" would also be found inside "Read error (scalars)".
    EXPECT_NE(result.Errors.find(std::string(": ") + c.Error + "\n"), std::string::npos)
      << result.Errors;
    // Points read before the failure must not reach the output: where the triangles run short, the
    // three locations had already been read.
    EXPECT_EQ(result.Output->GetNumberOfPoints(), 0);
    EXPECT_EQ(result.Output->GetNumberOfCells(), 0);
  }
}

TEST(vtkARANZWriter, WritesTheFormatAndReadsBackTheSamePointsAndValues)
{
  // A noisy sphere: coordinates with many digits exercise the eight-digit output.
  vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakeSphereCloud(200, 3.0, 0.01, 7);
  vtkNew<vtkDoubleArray> values;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    // The sine keeps the values within 1 in size and gives them many digits, which allows the
    // absolute tolerance of 5e-8 used below.
    values->InsertNextValue(std::sin(0.37 * static_cast<double>(i)));
  }
  cloud->GetPointData()->SetScalars(values);

  TemporaryDirectory folder;
  const std::string name = folder.File("cloud.aranz");
  vtkNew<vtkARANZWriter> writer;
  writer->SetInputData(cloud);
  writer->SetFileName(name.c_str());
  ASSERT_EQ(writer->Write(), 1);

  const std::string text = TestSupport::ReadTextFile(name);
  // Searching backwards from position 0 can only match at the start of the text, so this is a
  // prefix test. Comparing the data itself is left to the reading part below.
  EXPECT_EQ(
    text.rfind("%ARANZ-1.0\n[index]\nLocation Double 3 200;\nValue Double 200;\n[ascii]\n", 0), 0u);

  vtkNew<vtkARANZReader> reader;
  reader->SetFileName(name.c_str());
  reader->Update();
  vtkPolyData* back = reader->GetOutput();
  // The count has to stop the test when wrong, because the loop below reads 200 points by index.
  ASSERT_EQ(back->GetNumberOfPoints(), 200);
  vtkDataArray* backValues = back->GetPointData()->GetScalars();
  ASSERT_NE(backValues, nullptr);
  for (vtkIdType i = 0; i < 200; ++i)
  {
    double original[3], read[3];
    cloud->GetPoint(i, original);
    back->GetPoint(i, read);
    for (int c = 0; c < 3; ++c)
    {
      // Eight significant digits of numbers below 4 in size: within 5e-8 relative.
      EXPECT_NEAR(read[c], original[c], 4.0 * 5e-8);
    }
    // Eight significant digits of a number up to 1 in size are off by at most 5e-8.
    EXPECT_NEAR(backValues->GetComponent(i, 0), values->GetValue(i), 5e-8);
  }
}

TEST(vtkARANZWriter, WritesNoValueLineWithoutDoubleScalars)
{
  vtkNew<vtkPoints> points;
  // These coordinates are exact in binary and short in decimal, so the whole file can be compared
  // as text.
  points->InsertNextPoint(0.5, 1.25, -2.0);
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(points);
  TemporaryDirectory folder;
  const std::string name = folder.File("one.aranz");
  vtkNew<vtkARANZWriter> writer;
  writer->SetInputData(cloud);
  writer->SetFileName(name.c_str());
  ASSERT_EQ(writer->Write(), 1);
  // Each coordinate gets its own line, and -2.0 is written without a decimal part. With no scalars
  // the index has no Value line, and no value follows the points.
  EXPECT_EQ(TestSupport::ReadTextFile(name),
    "%ARANZ-1.0\n[index]\nLocation Double 3 1;\n[ascii]\n0.5\n1.25\n-2\n");
}

}
