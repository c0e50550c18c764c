// Whole runs of the executable on single views and closed objects, checked for the line that
// names the orientation rule and for which way the surface faces: towards the sensor a PCD file
// records, towards the origin of a scan stored in its sensor's frame, and, where the guess
// declines (closed objects, a cloud around the origin), as before.

#include "io/GeometryFiles.h"
#include "support/SceneSupport.h"
#include "support/TestSupport.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessela
{

using TestSupport::ProcessResult;
using TestSupport::RunTessela;
using TestSupport::TemporaryDirectory;

namespace
{
// A coarse volume keeps each run to a few seconds, as in the other whole-run tests.
const std::string VolumeSize = "2000000";

// The lines of text that start with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size())
  {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
    {
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0)
    {
      lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

// Signed volume enclosed by the polygons: positive when they face outwards.
double SignedVolume(vtkPolyData* surface)
{
  double sum = 0.0;
  vtkNew<vtkIdList> cell;
  for (surface->GetPolys()->InitTraversal(); surface->GetPolys()->GetNextCell(cell);)
  {
    double corners[3][3];
    for (int k = 0; k < 3; ++k)
    {
      surface->GetPoint(cell->GetId(k), corners[k]);
    }
    sum += vtkMath::Determinant3x3(corners[0], corners[1], corners[2]);
  }
  return sum / 6.0;
}
}

TEST(SensorOrientation, SingleViewsFaceTheirSensor)
{
  TemporaryDirectory folder;
  // The scene's own rows (about 24,000 points): much coarser rows widen the bands along the
  // silhouettes where the surface turns away from the sensor.
  const TestSupport::SingleViewScene scene;
  vtkSmartPointer<vtkPolyData> world = TestSupport::MakeSingleViewScene(scene);
  ASSERT_TRUE(WriteGeometry(folder.File("world.pcd"), world));
  ASSERT_TRUE(WriteGeometry(folder.File("sensor.ply"), TestSupport::InSensorFrame(world, scene)));
  const double origin[3] = { 0.0, 0.0, 0.0 };

  struct Case
  {
    const char* Input;
    const double* Sensor;
    std::string Rule;
  };
  const Case cases[] = {
    { "world.pcd", scene.Sensor.data(),
      "Surface oriented towards the sensor viewpoint from the file (0, -110, 90)" },
    { "sensor.ply", origin, "Surface oriented towards the estimated sensor position (0, 0, 0)" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Input);
    const std::string output = folder.File("surface.vtp");
    const ProcessResult run =
      RunTessela({ "-i", folder.File(c.Input), "-o", output, "-t", "0", "-s", VolumeSize, "-g" },
        folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    EXPECT_EQ(LinesStartingWith(run.StandardOutput, "Surface oriented"),
      std::vector<std::string>{ c.Rule });
    EXPECT_TRUE(LinesStartingWith(run.StandardOutput, "The origin is not taken").empty());
    for (const std::string& name : { output, folder.File("surface_AgressiveCrop.vtp") })
    {
      SCOPED_TRACE(name);
      vtkSmartPointer<vtkPolyData> surface = ReadGeometry(name);
      ASSERT_NE(surface, nullptr);
      ASSERT_GT(surface->GetNumberOfPolys(), 1000);
      // Every scanned surface faces its sensor; what is left (the bands along the silhouettes,
      // where the surface bends away past what the sensor saw) stays below 3 %.
      EXPECT_GT(TestSupport::ShareOfAreaFacing(surface, c.Sensor, true), 0.97);
    }
  }
}

TEST(SensorOrientation, GuessDeclinesOnClosedObjectsAndAroundTheOrigin)
{
  TemporaryDirectory folder;
  const double away[3] = { 0.0, 0.0, 40.0 };
  struct Case
  {
    const char* Name;
    const double* Centre;
    std::string Reason;
  };
  const Case cases[] = {
    { "closed sphere away from the origin", away,
      "The origin is not taken as the sensor position: the cloud is seen twice along the lines "
      "of sight from it (a closed object)" },
    { "closed sphere around the origin", nullptr,
      "The origin is not taken as the sensor position: it lies within the bounding box of the "
      "cloud" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    const std::string input = folder.File("sphere.ply");
    ASSERT_TRUE(
      WriteGeometry(input, TestSupport::MakeSphereCloud(20000, 10.0, 0.05, 3, false, c.Centre)));
    const std::string output = folder.File("surface.vtp");
    const ProcessResult run =
      RunTessela({ "-i", input, "-o", output, "-t", "0", "-s", VolumeSize }, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    EXPECT_EQ(LinesStartingWith(run.StandardOutput, "The origin is not taken"),
      std::vector<std::string>{ c.Reason });
    EXPECT_EQ(LinesStartingWith(run.StandardOutput, "Surface oriented"),
      std::vector<std::string>{ "Surface oriented to the convex side" });
    vtkSmartPointer<vtkPolyData> surface = ReadGeometry(output);
    ASSERT_NE(surface, nullptr);
    // 4/3 pi 10^3, outward; within 3 %: the noise is half a percent of the radius and the
    // coarse volume's triangles cut a little off.
    EXPECT_NEAR(SignedVolume(surface), 4.0 / 3.0 * vtkMath::Pi() * 1000.0, 0.03 * 4188.8);
  }
}

TEST(SensorOrientation, RuleLineOfEachSource)
{
  // The lines of the rules that neither a file's sensor nor a guess decides: normals given
  // with the input, and a camera file, which replaces them.
  TemporaryDirectory folder;
  const std::string withNormals = folder.File("normals.vtp");
  ASSERT_TRUE(WriteGeometry(withNormals, TestSupport::MakeSphereCloud(20000, 10.0, 0.05, 5, true)));
  const std::string camera = folder.File("camera.txt");
  TestSupport::WriteTextFile(camera, "0 0 0\n");
  struct Case
  {
    const char* Name;
    std::vector<std::string> Options;
    std::string Rule;
  };
  const Case cases[] = {
    { "type 2", { "-t", "2" }, "Surface oriented by the input normals" },
    { "type 0 with a camera file", { "-t", "0", "-v", camera },
      "Surface oriented towards the camera file" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> arguments = { "-i", withNormals, "-o", folder.File("out.vtp"), "-s",
      VolumeSize };
    arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
    const ProcessResult run = RunTessela(arguments, folder.Path());
    ASSERT_EQ(run.ExitStatus, 1) << run.StandardError;
    EXPECT_EQ(LinesStartingWith(run.StandardOutput, "Surface oriented"),
      std::vector<std::string>{ c.Rule });
    EXPECT_TRUE(LinesStartingWith(run.StandardOutput, "The origin is not taken").empty());
  }
}

}
