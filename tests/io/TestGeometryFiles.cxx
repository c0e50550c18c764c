/*
 * Sends small meshes and texts through WriteGeometry and ReadGeometry and checks what comes back,
 * what is printed and which files exist. Each test works in its own temporary folder, and the
 * suffix of the file name selects the format. Reads go mostly through Read, which returns the mesh
 * together with both standard streams, so a silent success and an exact message can be checked
 * alike. The round trip compares points with the sphere they came from, while the colour test
 * reads its files back with the toolkit's readers, so that it judges the written file alone.
 */
#include "io/GeometryFiles.h"

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkPLYReader.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>

#include <gtest/gtest.h>

#include <string>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
// ReadGeometry with its standard streams captured.
struct ReadResult
{
  // Null when the read failed, which the failure test expects for each of its cases.
  vtkSmartPointer<vtkPolyData> Data;
  std::string Out;
  std::string Err;
};

// Holds a ToolkitMessages object during the read but, unlike its namesake for damaged files, does
// not check its text; callers judge the captured streams instead.
ReadResult Read(const std::string& fileName)
{
  TestSupport::ToolkitMessages messages;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ReadResult result;
  result.Data = ReadGeometry(fileName);
  // Both captures have to be collected here, since GoogleTest allows only one per stream at a time
  // and the next Read starts new ones.
  result.Out = testing::internal::GetCapturedStdout();
  result.Err = testing::internal::GetCapturedStderr();
  return result;
}

// The radius of 1.25 is repeated in ExpectOnSphere, and the two must stay equal.
vtkSmartPointer<vtkPolyData> Sphere()
{
  vtkNew<vtkSphereSource> source;
  source->SetRadius(1.25);
  source->SetThetaResolution(12);
  source->SetPhiResolution(8);
  // Double precision coordinates keep the source's own rounding well below the tolerances, so what
  // is measured is the loss in the file format.
  source->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  source->Update();
  return source->GetOutput();
}

// A sphere mesh whose points carry colours under a name of their own.
vtkSmartPointer<vtkPolyData> ColouredSphere(const char* colourName)
{
  vtkSmartPointer<vtkPolyData> sphere = Sphere();
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName(colourName);
  colours->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
  {
    // The modulus keeps values within a byte. Red rises, green falls and blue stays at 7, so
    // swapped channels would show: point 10 gets (10, 245, 7).
    colours->InsertNextTuple3(i % 256, 255 - i % 256, 7);
  }
  sphere->GetPointData()->SetScalars(colours);
  return sphere;
}

// Checks each point's distance to the sphere, not its position, so a format may reorder points. An
// empty mesh is refused first, because the loop would pass without testing anything.
void ExpectOnSphere(vtkPolyData* data, double tolerance)
{
  ASSERT_NE(data, nullptr);
  ASSERT_GT(data->GetNumberOfPoints(), 0);
  for (vtkIdType i = 0; i < data->GetNumberOfPoints(); ++i)
  {
    EXPECT_NEAR(TestSupport::DistanceToSphere(data->GetPoint(i), 1.25), 0.0, tolerance);
  }
}
}

TEST(GeometryFiles, EveryWritableFormatRoundTripsBySuffixInAnyCase)
{
  struct Case
  {
    const char* FileName;
    double Tolerance; // how far the read points may be from the sphere
    // False for the formats whose polygon count is not compared after the round trip.
    bool KeepsPolygons;
  };
  // Binary and float formats keep float precision; the text formats keep six or eight digits.
  const Case cases[] = {
    { "s.vtk", 1e-6, true },
    { "s.VTP", 1e-6, true },
    { "s.stl", 1e-6, true },
    { "s.Ply", 1e-6, true },
    { "s.obj", 1e-5, true },
    { "s.ARANZ", 1e-6, false },
    { "s.txt", 1e-6, false },
  };
  vtkSmartPointer<vtkPolyData> sphere = Sphere();
  TemporaryDirectory folder;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.FileName);
    const std::string name = folder.File(c.FileName);
    // Stops the test if the write fails, since the reads below need the file.
    ASSERT_TRUE(WriteGeometry(name, sphere));
    // The file has exactly the name asked for, whatever the case of its suffix.
    EXPECT_FALSE(TestSupport::FileExists(name + ".ply"));
    EXPECT_FALSE(TestSupport::FileExists(name + ".partial.ply"));
    const ReadResult result = Read(name);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "");
    ExpectOnSphere(result.Data, c.Tolerance);
    // The caller's smart pointer holds the only reference: nothing leaks, nothing is shared with a
    // reader that is gone.
    EXPECT_EQ(result.Data->GetReferenceCount(), 1);
    if (c.KeepsPolygons)
    {
      EXPECT_EQ(result.Data->GetNumberOfPolys(), sphere->GetNumberOfPolys());
    }
  }
}

// Each row holds the smallest text for its format, with suffixes in mixed case. The .pp text marks
// one point inactive and still expects 2 points, so inactive points are kept.
TEST(GeometryFiles, ReadsTheProgramsOwnTextFormats)
{
  struct Case
  {
    const char* FileName;
    const char* Text;
    int Points;
  };
  const Case cases[] = {
    { "a.csv", "1,2,3\n4,5,6\n", 2 },
    { "a.PTS", "1 2 3\n", 1 },
    { "a.pse", "1 1 2 3\nname\n", 1 },
    { "a.bnd", "1 1 2 3\n2 1 2 3\n3 1 2 3\n", 3 },
    { "a.anno", "1 2 3\n", 1 },
    { "a.dat", "1 2 3 4\n", 1 },
    { "a.3dMTXT", "position 0 (1, 2, 3) (0, 0, 1) 0 0 0\n", 1 },
    { "a.pp",
      "<P><point x=\"1\" y=\"2\" z=\"3\" active=\"0\"/><point x=\"1\" y=\"2\" z=\"3\" "
      "active=\"1\"/></P>",
      2 },
  };
  TemporaryDirectory folder;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.FileName);
    const std::string name = folder.File(c.FileName);
    TestSupport::WriteTextFile(name, c.Text);
    const ReadResult result = Read(name);
    ASSERT_NE(result.Data, nullptr) << result.Err;
    EXPECT_EQ(result.Data->GetNumberOfPoints(), c.Points);
    // Each point also needs a vertex cell of its own, or the cloud would have points but nothing
    // to draw.
    EXPECT_EQ(result.Data->GetNumberOfVerts(), c.Points);
  }
}

TEST(GeometryFiles, FailedReadsGiveNullWithTheirMessages)
{
  struct Case
  {
    const char* FileName;
    // Null means that no file is created, which gives the missing-file cases.
    const char* Text;
    const char* Out;
    // Decides the check on standard error together with Damage: this flag is looked at first, then
    // Damage. With neither set the stream must be empty, except for .pp files, whose text is left
    // unchecked.
    bool CouldNotRead; // "Could not read: " + name on standard error
    // Otherwise the one line on standard error for a damaged file, "Could not read \"" + name +
    // "\": " + Damage, with NAME in Damage standing for the file's name; none when null.
    const char* Damage;
  };
  const Case cases[] = {
    { "empty.vtk", "# vtk DataFile Version 3.0\nempty\nASCII\nDATASET POLYDATA\nPOINTS 0 float\n",
      "", true, nullptr },
    { "empty.obj", "# nothing\n", "", true, nullptr },
    { "missing.stl", nullptr, "", true, nullptr },
    { "missing.vtp", nullptr, "", true, nullptr },
    { "empty.ply",
      "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
      "property float z\nend_header\n",
      "", false, nullptr },
    // The toolkit's reader would crash on vertices without coordinates.
    { "nocoordinates.ply", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n", "", false,
      "PLY header declares no vertex element with properties x, y and z" },
    { "onlyy.PLY", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float y\nend_header\n1\n", "",
      false, "PLY header declares no vertex element with properties x, y and z" },
    { "noheaderend.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", "", false,
      "PLY header ends without \"end_header\"" },
    { "notply.ply", "solid x\n", "", false, "not a PLY file: the first line is not \"ply\"" },
    { "bad.aranz", "%ARANZ-1.0\n", "", false, "Read error" },
    { "bad.3dmtxt", "nothing\n", "", false, "Not a 3DMD. Missing data." },
    { "bad.txt", "1 2\n", "", false,
      "Expected 3, 4, 6, 7 or 9 numbers on the first line of NAME, found 2" },
    { "five.csv", "1,2,3,4,5\n", "", false,
      "Expected 3, 4, 6, 7 or 9 numbers on the first line of NAME, found 5" },
    { "none.pp", "<P></P>", "", false, nullptr },
    { "bad.pp", "<P><point x=\"1\"/></P>", "", false, nullptr },
    { "scan.xyz", "1 2 3\n", "Unknown extension xyz\n", false, nullptr },
    { "scan", "1 2 3\n", "Unknown extension \n", false, nullptr },
  };
  TemporaryDirectory folder;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.FileName);
    const std::string name = folder.File(c.FileName);
    if (c.Text)
    {
      TestSupport::WriteTextFile(name, c.Text);
    }
    const ReadResult result = Read(name);
    EXPECT_EQ(result.Data, nullptr);
    EXPECT_EQ(result.Out, c.Out);
    if (c.CouldNotRead)
    {
      EXPECT_EQ(result.Err, "Could not read: " + name + "\n");
    }
    else if (c.Damage)
    {
      // The table cannot hold the full path, which is known only once the folder exists, so the
      // four characters of NAME are replaced here.
      std::string damage = c.Damage;
      const auto placeholder = damage.find("NAME");
      if (placeholder != std::string::npos)
      {
        damage.replace(placeholder, 4, name);
      }
      EXPECT_EQ(result.Err, "Could not read \"" + name + "\": " + damage + "\n");
    }
    else if (std::string(c.FileName).find(".pp") == std::string::npos)
    {
      EXPECT_EQ(result.Err, "");
    }
  }
}

// Point scalars named "rgb" must arrive in the PLY file as colours, without the caller's mesh
// being renamed on the way.
TEST(GeometryFiles, WritesColoursToPLYUnderTheColourName)
{
  vtkSmartPointer<vtkPolyData> sphere = ColouredSphere("rgb");
  TemporaryDirectory folder;
  ASSERT_TRUE(WriteGeometry(folder.File("c.ply"), sphere));
  // The caller's data keep their own name.
  EXPECT_STREQ(sphere->GetPointData()->GetScalars()->GetName(), "rgb");
  // The first 400 characters are enough to reach the colour property; the rest of the file is not
  // searched.
  const std::string header = TestSupport::ReadTextFile(folder.File("c.ply")).substr(0, 400);
  EXPECT_NE(header.find("property uchar red"), std::string::npos);
  vtkNew<vtkPLYReader> reader;
  reader->SetFileName(folder.File("c.ply").c_str());
  reader->Update();
  vtkDataArray* colours = reader->GetOutput()->GetPointData()->GetScalars();
  ASSERT_NE(colours, nullptr);
  // The loop takes its length from the array read back, so a short array would pass unless the
  // counts were compared first.
  ASSERT_EQ(colours->GetNumberOfTuples(), sphere->GetNumberOfPoints());
  for (vtkIdType i = 0; i < colours->GetNumberOfTuples(); ++i)
  {
    EXPECT_EQ(colours->GetComponent(i, 0), i % 256);
    EXPECT_EQ(colours->GetComponent(i, 2), 7);
  }

  // The legacy writer keeps the array as it is.
  ASSERT_TRUE(WriteGeometry(folder.File("c.vtk"), sphere));
  vtkNew<vtkPolyDataReader> legacy;
  legacy->SetFileName(folder.File("c.vtk").c_str());
  legacy->Update();
  vtkDataArray* kept = legacy->GetOutput()->GetPointData()->GetScalars();
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept->GetName(), "rgb");
  EXPECT_EQ(kept->GetNumberOfComponents(), 3);
}

TEST(GeometryFiles, WriteFailuresAreReported)
{
  vtkSmartPointer<vtkPolyData> sphere = Sphere();
  TemporaryDirectory folder;
  // Present while the writers fail, so that what the toolkit says about the missing folder has
  // somewhere to go.
  TestSupport::ToolkitMessages messages;
  // Every format into a folder that does not exist, the OBJ writer included.
  for (const char* name : { "s.vtk", "s.vtp", "s.stl", "s.ply", "s.OBJ", "s.aranz", "s.txt" })
  {
    SCOPED_TRACE(name);
    // The folder "missing" is never created, so opening the output file must fail in each format.
    EXPECT_FALSE(WriteGeometry(folder.File(std::string("missing/") + name), sphere));
  }
  // Capture starts after the loop, so the text compared below comes from the unknown suffix alone.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(WriteGeometry(folder.File("s.xyz"), sphere));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown extension xyz\n");
  EXPECT_FALSE(TestSupport::FileExists(folder.File("s.xyz")));
}

TEST(GeometryFiles, TextWriterFlagsPassThrough)
{
  vtkSmartPointer<vtkPolyData> cloud = TestSupport::MakePlaneCloud(3, 1.0, 0.0, 5, true);
  vtkNew<vtkDoubleArray> scalars;
  scalars->InsertNextValue(1);
  scalars->InsertNextValue(2);
  scalars->InsertNextValue(3);
  cloud->GetPointData()->SetScalars(scalars);
  TemporaryDirectory folder;
  struct Case
  {
    bool Normals;
    bool Scalars;
    int Columns;
  };
  // Three coordinates, three normal components and one scalar give 3, 6 or 7 columns. Each round
  // overwrites p.txt, so leftovers of a longer row would show in the count.
  for (const Case c : { Case{ false, false, 3 }, Case{ true, false, 6 }, Case{ true, true, 7 } })
  {
    SCOPED_TRACE(c.Columns);
    ASSERT_TRUE(WriteGeometry(folder.File("p.txt"), cloud, c.Normals, c.Scalars));
    const std::string text = TestSupport::ReadTextFile(folder.File("p.txt"));
    const std::string firstLine = text.substr(0, text.find('\n'));
    // Columns are counted by the blanks between them, 6 for 7 columns, so a trailing blank would
    // also fail.
    EXPECT_EQ(std::count(firstLine.begin(), firstLine.end(), ' '), c.Columns - 1);
  }
}

// Calls the legacy writer directly, without the choice by suffix, and expects its return value to
// tell a written file from a folder that is not there.
TEST(GeometryFiles, LegacyWriterReportsItsResult)
{
  TemporaryDirectory folder;
  TestSupport::ToolkitMessages messages;
  EXPECT_TRUE(WriteLegacyPolyData(folder.File("s.vtk"), Sphere()));
  EXPECT_FALSE(WriteLegacyPolyData(folder.File("missing/s.vtk"), Sphere()));
}

}
