// Writes one single view of a table scene (see tests/support/SceneSupport.h) twice: in world
// coordinates as a PCD file whose VIEWPOINT holds the sensor's pose, and in the sensor's own frame
// (the sensor at the origin) as a file without any record of the sensor, for the orientation
// benchmark: the share of the surface area that faces the sensor.
//
//   GenerateSingleView <world.pcd> <sensor-frame.ply> [row-step column-step]
//
// The steps are the angles in degrees between rows of rays and between the rays of a row
// (0.25 and 0.2 unless given). The sensor's world position is printed.

#include "io/GeometryFiles.h"
#include "support/SceneSupport.h"

#include <vtkPolyData.h>

#include <iostream>
#include <string>

using namespace tessela;

int main(int argc, char** argv)
{
  if (argc != 3 && argc != 5)
  {
    std::cerr << "usage: GenerateSingleView <world.pcd> <sensor-frame.ply> [row-step column-step]"
              << std::endl;
    return 1;
  }
  TestSupport::SingleViewScene scene;
  if (argc == 5)
  {
    scene.RowStepDegrees = std::stod(argv[3]);
    scene.ColumnStepDegrees = std::stod(argv[4]);
  }
  vtkSmartPointer<vtkPolyData> world = TestSupport::MakeSingleViewScene(scene);
  if (!WriteGeometry(argv[1], world) ||
      !WriteGeometry(argv[2], TestSupport::InSensorFrame(world, scene)))
  {
    std::cerr << "could not write the scene" << std::endl;
    return 1;
  }
  std::cout << world->GetNumberOfPoints() << " points; sensor at " << scene.Sensor[0] << ","
            << scene.Sensor[1] << "," << scene.Sensor[2] << std::endl;
  return 0;
}
