/*
 * Checks the text that vtkRawPolyWriter produces, first against exact strings and then by reading
 * it back with vtkPolyDataTextReader. TwoPoints supplies a small cloud and Write runs the writer
 * on a file and returns the file's text. Each line holds a point, then its normal and its scalar
 * when the flags ask for them and the data allow it. The round trip relies on the reader taking
 * seven columns in that same order.
 */
#include "io/vtkPolyDataTextReader.h"
#include "io/vtkRawPolyWriter.h"

#include "support/TestSupport.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <string>

namespace tessela
{

using TestSupport::TemporaryDirectory;

namespace
{
// Two points with normals and double scalars, in numbers that print exactly.
vtkSmartPointer<vtkPolyData> TwoPoints()
{
  vtkNew<vtkPoints> points;
  // vtkPoints stores floats by default, and 1e-9 as a float would print as 9.9999997e-10 with
  // eight digits.
  points->SetDataTypeToDouble();
  points->InsertNextPoint(1.5, -2.0, 0.125);
  points->InsertNextPoint(100.0, 1e-9, 3.0);
  vtkNew<vtkFloatArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->InsertNextTuple3(0, 0, 1);
  normals->InsertNextTuple3(0.5, -0.5, 0);
  vtkNew<vtkDoubleArray> scalars;
  scalars->InsertNextValue(0.25);
  // Nine digits, one more than the writer prints: the text has 1.2345679e+08.
  scalars->InsertNextValue(123456789.0);
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  // The cloud holds references to the points and arrays, so they survive the local vtkNew objects.
  cloud->SetPoints(points);
  cloud->GetPointData()->SetNormals(normals);
  cloud->GetPointData()->SetScalars(scalars);
  return cloud;
}

// Uses EXPECT because an ASSERT cannot return from a function with a value. The file is read while
// the writer still exists, so Write itself has to complete the file.
std::string Write(vtkPolyData* data, bool normals, bool scalars, const std::string& name)
{
  vtkNew<vtkRawPolyWriter> writer;
  writer->SetInputData(data);
  writer->SetFileName(name.c_str());
  writer->SetWriteNormals(normals);
  writer->SetWriteScalars(scalars);
  EXPECT_EQ(writer->Write(), 1);
  return TestSupport::ReadTextFile(name);
}
}

TEST(vtkRawPolyWriter, WritesTheColumnsEachFlagAsks)
{
  struct Case
  {
    bool Normals;
    bool Scalars;
    const char* Text;
  };
  const Case cases[] = {
    { false, false, "1.5 -2 0.125\n100 1e-09 3\n" },
    { true, false, "1.5 -2 0.125 0 0 1\n100 1e-09 3 0.5 -0.5 0\n" },
    { false, true, "1.5 -2 0.125 0.25\n100 1e-09 3 1.2345679e+08\n" },
    { true, true, "1.5 -2 0.125 0 0 1 0.25\n100 1e-09 3 0.5 -0.5 0 1.2345679e+08\n" },
  };
  vtkSmartPointer<vtkPolyData> cloud = TwoPoints();
  TemporaryDirectory folder;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.Normals) + std::to_string(c.Scalars));
    // All rows write to the same name, so a writer that appended to an existing file would fail
    // from the second row on.
    EXPECT_EQ(Write(cloud, c.Normals, c.Scalars, folder.File("cloud.txt")), c.Text);
  }
}

// The flag asks for scalars, but a float array is passed over without an error: Write still
// returns 1 and the lines have three columns.
TEST(vtkRawPolyWriter, LeavesOutScalarsThatAreNotDoubles)
{
  vtkSmartPointer<vtkPolyData> cloud = TwoPoints();
  vtkNew<vtkFloatArray> floatScalars;
  floatScalars->InsertNextValue(1.0f);
  floatScalars->InsertNextValue(2.0f);
  cloud->GetPointData()->SetScalars(floatScalars);
  TemporaryDirectory folder;
  EXPECT_EQ(Write(cloud, false, true, folder.File("cloud.txt")), "1.5 -2 0.125\n100 1e-09 3\n");
}

TEST(vtkRawPolyWriter, ItsOutputReadsBackAsTheSameCloud)
{
  vtkSmartPointer<vtkPolyData> sphere = TestSupport::MakeSphereCloud(100, 2.0, 0.0, 3, true);
  vtkNew<vtkDoubleArray> scalars;
  for (vtkIdType i = 0; i < 100; ++i)
  {
    // These values have at most two significant digits, so eight printed digits keep them, and the
    // check below can use 1e-12 where the coordinates need 1e-7.
    scalars->InsertNextValue(0.01 * static_cast<double>(i));
  }
  sphere->GetPointData()->SetScalars(scalars);
  TemporaryDirectory folder;
  const std::string name = folder.File("sphere.txt");
  Write(sphere, true, true, name);

  vtkNew<vtkPolyDataTextReader> reader;
  reader->SetFileName(name.c_str());
  reader->Update();
  ASSERT_EQ(reader->GetReadError(), 0);
  vtkPolyData* back = reader->GetOutput();
  ASSERT_EQ(back->GetNumberOfPoints(), 100);
  ASSERT_NE(back->GetPointData()->GetNormals(), nullptr);
  ASSERT_NE(back->GetPointData()->GetScalars(), nullptr);
  for (vtkIdType i = 0; i < 100; ++i)
  {
    double p[3];
    back->GetPoint(i, p);
    // Eight significant digits on a sphere of radius 2: the points stay on it to 1e-7.
    EXPECT_NEAR(TestSupport::DistanceToSphere(p, 2.0), 0.0, 1e-7);
    double n[3];
    back->GetPointData()->GetNormals()->GetTuple(i, n);
    // The true normal of a sphere around the origin is the point over its radius.
    for (int c = 0; c < 3; ++c)
    {
      EXPECT_NEAR(n[c], p[c] / 2.0, 1e-7);
    }
    EXPECT_NEAR(back->GetPointData()->GetScalars()->GetComponent(i, 0), 0.01 * i, 1e-12);
  }
}

}
