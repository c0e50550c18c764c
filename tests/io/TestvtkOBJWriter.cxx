/*
 * Writes small meshes with vtkOBJWriter and compares the resulting text, or reads it back with
 * vtkOBJReader and checks the geometry. Square supplies a two-triangle mesh whose optional normals
 * and texture coordinates select the form of the face entries. WriteOBJ runs the writer and
 * returns the file's text, from which LinesStartingWith picks one kind of record. OBJ counts
 * vertices from 1, so the indices expected in the text are one higher than those in the cells.
 */
#include "io/vtkOBJWriter.h"

#include "support/TestSupport.h"
#include "support/ToolkitMessages.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkFloatArray.h>
#include <vtkOBJReader.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
// The unit square as two triangles, with optional normals and texture coordinates.
vtkSmartPointer<vtkPolyData> Square(bool normals, bool textureCoordinates)
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(1, 1, 0);
  // The raised corner puts a fraction into the vertex lines, so the number format is tested beyond
  // whole numbers.
  points->InsertNextPoint(0, 1, 0.5);
  vtkNew<vtkCellArray> polys;
  // Both triangles start at point 0 and share the diagonal to point 2. In the file they become 1 2
  // 3 and 1 3 4.
  const vtkIdType first[3] = { 0, 1, 2 };
  const vtkIdType second[3] = { 0, 2, 3 };
  polys->InsertNextCell(3, first);
  polys->InsertNextCell(3, second);
  auto square = vtkSmartPointer<vtkPolyData>::New();
  square->SetPoints(points);
  square->SetPolys(polys);
  if (normals)
  {
    vtkNew<vtkFloatArray> n;
    n->SetNumberOfComponents(3);
    for (int i = 0; i < 4; ++i)
    {
      n->InsertNextTuple3(0, 0, 1);
    }
    square->GetPointData()->SetNormals(n);
  }
  if (textureCoordinates)
  {
    vtkNew<vtkFloatArray> t;
    t->SetNumberOfComponents(2);
    t->InsertNextTuple2(0, 0);
    t->InsertNextTuple2(0.25, 0);
    t->InsertNextTuple2(0.25, 0.5);
    t->InsertNextTuple2(0, 0.5);
    square->GetPointData()->SetTCoords(t);
  }
  return square;
}

std::string WriteOBJ(vtkPolyData* data, const std::string& name)
{
  // VTK has a vtkOBJWriter of its own; the qualified name makes clear that the one from this
  // namespace is tested.
  vtkNew<tessela::vtkOBJWriter> writer;
  writer->SetInputData(data);
  writer->SetFileName(name.c_str());
  writer->Update();
  // The fatal ASSERT form would not compile here, since it returns without a value and this
  // function returns a string.
  EXPECT_EQ(writer->GetErrorCode(), vtkErrorCode::NoError);
  return TestSupport::ReadTextFile(name);
}

// The lines of text that start with prefix, joined by line feeds.
std::string LinesStartingWith(const std::string& text, const std::string& prefix)
{
  std::istringstream in(text);
  std::string line, result;
  while (std::getline(in, line))
  {
    // Searching backwards from position 0 makes this a prefix test. Callers include the blank
    // after the letter, so that a search for one kind of record does not also pick up another
    // whose name merely begins alike.
    if (line.rfind(prefix, 0) == 0)
    {
      result += line + "\n";
    }
  }
  return result;
}

const char* const Header = "# wavefront obj file written by the visualization toolkit\n\n"
                           "mtllib NONE\n\n";
}

TEST(vtkOBJWriter, WritesAPlainTriangleMeshExactly)
{
  TemporaryDirectory folder;
  // The blank after the last index of a face line belongs to the expected text, so a change in
  // spacing fails here too.
  EXPECT_EQ(WriteOBJ(Square(false, false), folder.File("square.obj")),
    std::string(Header) + "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0.5\n"
                          "\ng grp1\nusemtl mtlNONE\nf 1 2 3 \nf 1 3 4 \n");
}

TEST(vtkOBJWriter, FaceFormsFollowNormalsAndTextureCoordinates)
{
  struct Case
  {
    bool Normals;
    bool TextureCoordinates;
    const char* Faces;
    const char* Extra; // the vn or vt lines expected
  };
  // A face entry is vertex/texture/normal. With normals alone the middle stays empty, as in 1//1;
  // with texture coordinates alone the entry ends after them, as in 1/1. The same index fills each
  // place because both kinds of attribute belong to points.
  const Case cases[] = {
    { true, false, "f 1//1 2//2 3//3 \nf 1//1 3//3 4//4 \n",
      "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n" },
    { false, true, "f 1/1 2/2 3/3 \nf 1/1 3/3 4/4 \n",
      "vt 0 0\nvt 0.25 0\nvt 0.25 0.5\nvt 0 0.5\n" },
    { true, true, "f 1/1/1 2/2/2 3/3/3 \nf 1/1/1 3/3/3 4/4/4 \n",
      "vt 0 0\nvt 0.25 0\nvt 0.25 0.5\nvt 0 0.5\n" },
  };
  TemporaryDirectory folder;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.Normals) + std::to_string(c.TextureCoordinates));
    const std::string text =
      WriteOBJ(Square(c.Normals, c.TextureCoordinates), folder.File("s.obj"));
    EXPECT_EQ(LinesStartingWith(text, "f "), c.Faces);
    // When both attributes are present only the vt lines are compared; the vn lines are compared
    // in the case with normals alone.
    EXPECT_EQ(LinesStartingWith(text, c.Normals && !c.TextureCoordinates ? "vn " : "vt "), c.Extra);
  }
}

TEST(vtkOBJWriter, WritesVertexAndLineCells)
{
  vtkSmartPointer<vtkPolyData> data = Square(false, true);
  // Only the polygons go. The points and texture coordinates stay, and the line cells below need
  // them.
  data->SetPolys(nullptr);
  vtkNew<vtkCellArray> verts;
  const vtkIdType vertex[2] = { 2, 3 };
  verts->InsertNextCell(2, vertex);
  vtkNew<vtkCellArray> lines;
  const vtkIdType line[3] = { 0, 1, 2 };
  lines->InsertNextCell(3, line);
  data->SetVerts(verts);
  data->SetLines(lines);
  TemporaryDirectory folder;
  const std::string text = WriteOBJ(data, folder.File("cells.obj"));
  // One cell of two points becomes one p line. Its entries are bare vertex numbers although the
  // data have texture coordinates, while the entries of the line cell carry them.
  EXPECT_EQ(LinesStartingWith(text, "p "), "p 3 4 \n");
  EXPECT_EQ(LinesStartingWith(text, "l "), "l 1/1 2/2 3/3 \n");
}

TEST(vtkOBJWriter, StripTrianglesKeepTheStripsOrientation)
{
  // A strip over five points; its triangles must face like the toolkit's own decomposition.
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 5; ++i)
  {
    // Even points lie on y = 0 and odd ones on y = 1, with x growing by 0.5, so no three
    // neighbours are in line and each triangle has an area.
    points->InsertNextPoint(0.5 * i, (i % 2) ? 1.0 : 0.0, 0.0);
  }
  vtkNew<vtkCellArray> strips;
  const vtkIdType strip[5] = { 0, 1, 2, 3, 4 };
  strips->InsertNextCell(5, strip);
  vtkNew<vtkPolyData> data;
  data->SetPoints(points);
  data->SetStrips(strips);
  TemporaryDirectory folder;
  const std::string text = WriteOBJ(data, folder.File("strip.obj"));
  // A strip turns around with each further triangle. The middle one, points 1, 2, 3 counted from
  // zero, is therefore written with its first two swapped: 2, 1, 3, or 3 2 4 in the file.
  EXPECT_EQ(LinesStartingWith(text, "f "), "f 1 2 3 \nf 3 2 4 \nf 3 4 5 \n");

  // Every written triangle faces +z or -z alike, the same way as the toolkit's triangles.
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(data);
  triangles->Update();
  vtkNew<vtkOBJReader> reader;
  reader->SetFileName(folder.File("strip.obj").c_str());
  reader->Update();
  // Gives the z part of the cross product of two edges, whose sign tells the side the triangle
  // faces. The first triangle, (0, 0), (0.5, 1), (1, 0), gives 0.5 * 0 - 1 * 1 = -1.
  auto facing = [](vtkPolyData* mesh, vtkIdType cell)
  {
    vtkNew<vtkIdList> ids;
    mesh->GetCellPoints(cell, ids);
    double a[3], b[3], c[3];
    mesh->GetPoint(ids->GetId(0), a);
    mesh->GetPoint(ids->GetId(1), b);
    mesh->GetPoint(ids->GetId(2), c);
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  };
  ASSERT_EQ(reader->GetOutput()->GetNumberOfCells(), 3);
  ASSERT_EQ(triangles->GetOutput()->GetNumberOfCells(), 3);
  for (vtkIdType k = 0; k < 3; ++k)
  {
    SCOPED_TRACE(k);
    // The product is positive only if both signs agree; a triangle without area gives 0 and fails
    // as well.
    EXPECT_GT(facing(reader->GetOutput(), k) * facing(triangles->GetOutput(), k), 0.0);
  }
}

TEST(vtkOBJWriter, AWrittenSphereReadsBackOnTheSphere)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(2.0);
  sphere->SetThetaResolution(16);
  sphere->SetPhiResolution(12);
  sphere->Update();
  TemporaryDirectory folder;
  WriteOBJ(sphere->GetOutput(), folder.File("sphere.obj"));
  vtkNew<vtkOBJReader> reader;
  reader->SetFileName(folder.File("sphere.obj").c_str());
  reader->Update();
  vtkPolyData* back = reader->GetOutput();
  EXPECT_EQ(back->GetNumberOfPolys(), sphere->GetOutput()->GetNumberOfPolys());
  // Equal counts show that no vertex was lost or doubled on the way through the file.
  ASSERT_EQ(back->GetNumberOfPoints(), sphere->GetOutput()->GetNumberOfPoints());
  for (vtkIdType i = 0; i < back->GetNumberOfPoints(); ++i)
  {
    // Six significant digits of coordinates up to 2: 1e-5 off at most.
    EXPECT_NEAR(TestSupport::DistanceToSphere(back->GetPoint(i), 2.0), 0.0, 1e-5);
  }
}

TEST(vtkOBJWriter, ReportsAFileItCannotCreate)
{
  TestSupport::ToolkitMessages messages;
  TemporaryDirectory folder;
  // The folder "missing" is never created, so opening a file in it fails.
  const std::string name = folder.File("missing/square.obj");
  vtkNew<tessela::vtkOBJWriter> writer;
  writer->SetInputData(Square(false, false));
  writer->SetFileName(name.c_str());
  writer->Update();
  EXPECT_EQ(writer->GetErrorCode(), vtkErrorCode::CannotOpenFileError);
  EXPECT_TRUE(messages.Contains("Couldn't open file: " + name)) << messages.Text();
  EXPECT_STREQ(writer->GetClassName(), "vtkOBJWriter");
  std::ostringstream printed;
  // Printing has to cope with a null file name, which must appear as the word (null).
  writer->SetFileName(nullptr);
  writer->Print(printed);
  EXPECT_NE(printed.str().find("FileName: (null)\n"), std::string::npos);
}

}
