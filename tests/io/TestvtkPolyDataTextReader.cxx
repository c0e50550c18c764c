/*
 * Writes small text files, reads them with vtkPolyDataTextReader and compares points, vertices,
 * normals, scalars and colours with expected values. ReadColumns runs one read and copies what the
 * tests need into a ReadResult; Coordinates flattens the points so that they compare in one step.
 * The file name matters as much as the text, because its extension decides how the columns are
 * taken. The last test keeps one reader over several updates to check that an error does not
 * stick.
 */
#include "io/vtkPolyDataTextReader.h"

#include "support/ReaderSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
// Outlives the reader, which is local to ReadColumns: the smart pointer keeps the output alive and
// the error code and text are copies.
struct ReadResult
{
  vtkSmartPointer<vtkPolyData> Output;
  // Neither 0 nor 1, so a result that was not filled in fails the success checks and the failure
  // checks alike.
  int ReadError = -1;
  std::string Errors;
};

// The same text can give different points under another fileName, so callers choose the extension
// on purpose. GetReadError has to be asked here, while the reader still exists.
ReadResult ReadColumns(const std::string& fileName, const std::string& text)
{
  vtkNew<vtkPolyDataTextReader> reader;
  const TestSupport::ReaderRun run = TestSupport::ReadText(reader.Get(), fileName, text);
  ReadResult result;
  result.Output = run.Output;
  result.ReadError = reader->GetReadError();
  result.Errors = run.Errors;
  return result;
}

// Lists x, y, z point after point, so comparing the vector with a row of a table checks the number
// of points as well as their values.
std::vector<double> Coordinates(vtkPolyData* data)
{
  std::vector<double> values;
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    double p[3];
    data->GetPoint(i, p);
    values.insert(values.end(), p, p + 3);
  }
  return values;
}
}

TEST(vtkPolyDataTextReader, ReadsEachColumnLayout)
{
  struct Case
  {
    const char* FileName;
    const char* Text;
    std::vector<double> Points;
    bool Normals;
    std::vector<double> Scalars; // empty: no scalars
  };
  // Three columns are a point, a fourth is a scalar, six add a normal and seven add a normal and
  // then a scalar. So "1 2 3 0 3 4 7.5" is the point (1, 2, 3), the normal (0, 3, 4) and the
  // scalar 7.5.
  const Case cases[] = {
    { "a.txt", "1 2 3\n4 5 6\n", { 1, 2, 3, 4, 5, 6 }, false, {} },
    // A later line with two numbers ends the reading.
    { "a.csv", "1,2,3\n4,5,6\n7,8\n9,10,11\n", { 1, 2, 3, 4, 5, 6 }, false, {} },
    { "a.dat", "1;2;3;0.5\n4;5;6;1.5\n", { 1, 2, 3, 4, 5, 6 }, false, { 0.5, 1.5 } },
    // The same numbers under "bnd" are a label and a point, with no scalar.
    { "a.bnd", "9 1 2 3\n8 4 5 6\n", { 1, 2, 3, 4, 5, 6 }, false, {} },
    { "a.dat", "9 1 2 3\n8 4 5 6\n", { 9, 1, 2, 8, 4, 5 }, false, { 3, 6 } },
    // "pse" stops at the first line holding an 'n', before using it.
    { "a.pse", "1 1 2 3\n2 4 5 6\nend 7 8 9\n3 1 1 1\n", { 1, 2, 3, 4, 5, 6 }, false, {} },
    { "a.pts", "1\t2\t3\t0\t0\t2\n", { 1, 2, 3 }, true, {} },
    { "a.txt", "1 2 3 0 3 4 7.5\n", { 1, 2, 3 }, true, { 7.5 } },
    // Stream extraction stops at a word: the line "1 2 3 x" is a three-column line.
    { "a.anno", "1 2 3 x\n+4 5. .5e1\n", { 1, 2, 3, 4, 5, 5 }, false, {} },
    // An empty piece between separators converts to 0, as atof does.
    { "a.csv", "1,,3\r\n", { 1, 0, 3 }, false, {} },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.FileName) + ": " + c.Text);
    const ReadResult result = ReadColumns(c.FileName, c.Text);
    // An ASSERT leaves the whole test, so the rows after a failing one are not run.
    ASSERT_EQ(result.ReadError, 0) << result.Errors;
    EXPECT_EQ(Coordinates(result.Output), c.Points);
    // The reader makes one vertex cell for each point, which lets the cloud be drawn.
    EXPECT_EQ(result.Output->GetNumberOfVerts(), result.Output->GetNumberOfPoints());
    vtkDataArray* normals = result.Output->GetPointData()->GetNormals();
    EXPECT_EQ(normals != nullptr, c.Normals);
    vtkDataArray* scalars = result.Output->GetPointData()->GetScalars();
    std::vector<double> scalarValues;
    // Without scalars the loop does not run and the vector stays empty, which is what the {} rows
    // expect.
    for (vtkIdType i = 0; scalars && i < scalars->GetNumberOfTuples(); ++i)
    {
      scalarValues.push_back(scalars->GetComponent(i, 0));
    }
    EXPECT_EQ(scalarValues, c.Scalars);
  }
}

// The normal (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). Dividing the second normal by its
// length 0 would give NaN, hence the check that it stays zero.
TEST(vtkPolyDataTextReader, NormalisesNormals)
{
  const ReadResult result = ReadColumns("n.txt", "0 0 0 0 3 4\n1 1 1 0 0 0\n");
  ASSERT_EQ(result.ReadError, 0);
  vtkDataArray* normals = result.Output->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  // Normalised in double precision: exact to rounding.
  EXPECT_NEAR(normals->GetComponent(0, 1), 0.6, 1e-15);
  EXPECT_NEAR(normals->GetComponent(0, 2), 0.8, 1e-15);
  // A zero normal stays zero.
  EXPECT_EQ(normals->GetComponent(1, 0), 0.0);
  EXPECT_EQ(normals->GetComponent(1, 2), 0.0);
}

TEST(vtkPolyDataTextReader, NineColumnsGiveColoursAndDropNormalsAtTheFirstZeroNormal)
{
  {
    SCOPED_TRACE("every normal set");
    const ReadResult result =
      ReadColumns("c.txt", "0 0 0 0 0 1 1 0.5 0\n1 0 0 0 1 0 0.2 0.999 -0.004\n");
    ASSERT_EQ(result.ReadError, 0);
    EXPECT_NE(result.Output->GetPointData()->GetNormals(), nullptr);
    // The cast gives null both for a missing array and for one of another type, so the assertion
    // below covers the two.
    auto* colours =
      vtkUnsignedCharArray::SafeDownCast(result.Output->GetPointData()->GetArray("Colors"));
    ASSERT_NE(colours, nullptr);
    ASSERT_EQ(colours->GetNumberOfComponents(), 3);
    // 255 times the fraction, truncated; -0.004 * 255 truncates to -1, whose low byte is 255.
    const unsigned char expected[2][3] = { { 255, 127, 0 }, { 51, 254, 255 } };
    for (int i = 0; i < 2; ++i)
    {
      for (int c = 0; c < 3; ++c)
      {
        // Colours lie interleaved in the array: point 1, component 2 is value 5.
        EXPECT_EQ(colours->GetValue(3 * i + c), expected[i][c]) << i << " " << c;
      }
    }
  }
  {
    SCOPED_TRACE("one all-zero normal");
    // Only the second line has a zero normal, yet the normals of the other two points go as well.
    // The points and colours of all three lines stay.
    const ReadResult result =
      ReadColumns("c.txt", "0 0 0 0 0 1 1 1 1\n1 0 0 0 0 0 1 0 0\n2 0 0 1 0 0 0 0 1\n");
    ASSERT_EQ(result.ReadError, 0);
    EXPECT_EQ(result.Output->GetNumberOfPoints(), 3);
    EXPECT_EQ(result.Output->GetPointData()->GetNormals(), nullptr);
    vtkDataArray* colours = result.Output->GetPointData()->GetArray("Colors");
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(colours->GetNumberOfTuples(), 3);
  }
}

TEST(vtkPolyDataTextReader, FailsOnUnusableFiles)
{
  struct Case
  {
    const char* FileName;
    const char* Text;
    const char* Error; // expected toolkit error text
  };
  // The column count of the first line is checked before any point is stored. "1,2,3,n" passes
  // that check, then its 'n' ends the reading with nothing stored, so its message is about points
  // and not about columns.
  const Case cases[] = {
    { "e.txt", "", "is empty" },
    { "e.txt", "1 2\n", "Expected 3, 4, 6, 7 or 9 numbers on the first line" },
    { "e.txt", "1 2 3 4 5 6 7 8 9 10\n", "Expected 3, 4, 6, 7 or 9 numbers on the first line" },
    { "e.txt", "1 2 3 4 5\n", "found 5" },
    { "e.csv", "1,2,3,4,5,6,7,8\n", "found 8" },
    { "e.txt", "x y z\n", "found 0" },
    // Numbers beyond the double range, and atof's nan and inf, are refused.
    { "e.txt", "1 2 3\n4 1e400 6\n", "Number out of range on line 2" },
    { "e.csv", "1,nan,3\n", "Number out of range on line 1" },
    { "e.csv", "1,2,3\n1,2,-inf\n", "Number out of range on line 2" },
    { "e.pse", "n 1 2 3\n", "found 0" },
    { "e.pse", "1,2,3,n\n", "No points in" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.FileName) + ": " + c.Text);
    const ReadResult result = ReadColumns(c.FileName, c.Text);
    EXPECT_EQ(result.ReadError, 1);
    // A failed read still has an output object, but an empty one: the good first line of "1 2 3\n4
    // 1e400 6\n" is not handed out.
    EXPECT_EQ(result.Output->GetNumberOfPoints(), 0);
    EXPECT_NE(result.Errors.find(c.Error), std::string::npos) << result.Errors;
  }
}

// One reader goes through no name, a missing file and a good file. The flag must be set by each
// failure and be back at 0 after the good read.
TEST(vtkPolyDataTextReader, ClearsTheErrorFlagOnTheNextRead)
{
  TemporaryDirectory folder;
  TestSupport::WriteTextFile(folder.File("good.txt"), "1 2 3\n");
  TestSupport::ToolkitMessages messages;
  vtkNew<vtkPolyDataTextReader> reader;
  reader->Update();
  EXPECT_EQ(reader->GetReadError(), 1);
  EXPECT_TRUE(messages.Contains("A FileName must be specified."));
  reader->SetFileName(folder.File("missing.txt").c_str());
  reader->Update();
  EXPECT_EQ(reader->GetReadError(), 1);
  EXPECT_TRUE(messages.Contains("File " + folder.File("missing.txt") + " not found"));
  reader->SetFileName(folder.File("good.txt").c_str());
  reader->Update();
  EXPECT_EQ(reader->GetReadError(), 0);
  EXPECT_EQ(reader->GetOutput()->GetNumberOfPoints(), 1);
}

}
