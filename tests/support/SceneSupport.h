#ifndef TESSELA_SCENESUPPORT_H
#define TESSELA_SCENESUPPORT_H

// A single view of a table scene as a depth sensor records it, for the orientation tests and the
// scene generator: a pinhole sensor casts rays in rows over its field of view, and every ray that
// meets the table top (a slab) or an object on it (two spheres and a box) gives one point, moved
// along the ray by Gaussian depth noise. The same points can be had in the world's coordinates
// with the sensor's pose attached (as a PCD file's VIEWPOINT keeps it) or in the sensor's own
// frame (x right, y down, z forward: the sensor at the origin), as a scan without any record of
// its sensor arrives.

#include <vtkSmartPointer.h>

#include <array>

class vtkPolyData;

namespace tessela
{

namespace TestSupport
{
struct SingleViewScene
{
  std::array<double, 3> Sensor = { { 0.0, -110.0, 90.0 } }; // world position, millimetres
  std::array<double, 3> Target = { { 0.0, 0.0, 5.0 } };     // the point the sensor looks at
  double HalfWidthDegrees = 35.0;                           // horizontal half field of view
  double HalfHeightDegrees = 28.0;                          // vertical half field of view
  double RowStepDegrees = 0.25;                             // angle between rows of rays
  double ColumnStepDegrees = 0.2;                           // angle between the rays of a row
  double DepthNoise = 0.08;                                 // standard deviation along the ray
  unsigned Seed = 31;
};

// The scene's points in world coordinates, one vertex cell per point, with the sensor pose
// stored as the scan's viewpoint (see io/PCDFiles.h).
vtkSmartPointer<vtkPolyData> MakeSingleViewScene(const SingleViewScene& scene);

// The same points in the sensor's frame, without a stored viewpoint.
vtkSmartPointer<vtkPolyData> InSensorFrame(vtkPolyData* worldScene, const SingleViewScene& scene);

// The sensor's axes in world coordinates: right, down and forward.
void SensorAxes(const SingleViewScene& scene, double right[3], double down[3], double forward[3]);
}

}

#endif
