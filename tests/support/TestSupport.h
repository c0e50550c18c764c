#ifndef TESSELA_TESTSUPPORT_H
#define TESSELA_TESTSUPPORT_H

// Shared fixtures: temporary folders, running the real executable, and seeded analytic clouds
// whose true surfaces are known in closed form.

#include <vtkSmartPointer.h>

#include <sstream>
#include <string>
#include <vector>

class vtkDoubleArray;
class vtkPoints;
class vtkPolyData;

namespace tessela
{

namespace TestSupport
{
// A fresh folder under the system's temporary directory, removed with everything in it when the
// object goes.
class TemporaryDirectory
{
public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& Path() const { return this->Directory; }
  // Path + "/" + name.
  std::string File(const std::string& name) const;

private:
  std::string Directory;
};

struct ProcessResult
{
  int ExitStatus = -1; // -1 when the process did not end normally
  std::string StandardOutput;
  std::string StandardError;
};

// Runs the built tessela executable with the arguments, in workingDirectory when it is given.
ProcessResult RunTessela(const std::vector<std::string>& arguments,
  const std::string& workingDirectory = std::string());

// A value as a stream prints it, so that a table of cases can hold fields of every type.
template <typename T>
std::string AsText(const T& value)
{
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string ReadTextFile(const std::string& fileName);
void WriteTextFile(const std::string& fileName, const std::string& text);
bool FileExists(const std::string& fileName);

// A cloud of the points with one vertex cell each, and the normals as point normals when given.
vtkSmartPointer<vtkPolyData> MakeCloud(vtkPoints* points, vtkDoubleArray* normals = nullptr);

// Points (with vertex cells) spread evenly over a sphere by a Fibonacci spiral, each moved along
// its radius by Gaussian noise of standard deviation noiseSigma. With withNormals the true
// outward normals are attached as "Normals".
vtkSmartPointer<vtkPolyData> MakeSphereCloud(int count,
  double radius,
  double noiseSigma,
  unsigned int seed,
  bool withNormals = false,
  const double center[3] = nullptr);

// Uniformly random points on a torus around the z axis (major radius R, minor radius r), moved
// along the tube normal by Gaussian noise.
vtkSmartPointer<vtkPolyData> MakeTorusCloud(int count,
  double majorRadius,
  double minorRadius,
  double noiseSigma,
  unsigned int seed,
  bool withNormals = false);

// Uniformly random points on the square [-halfSize, halfSize]^2 of the plane z = 0, moved along
// z by Gaussian noise; true normals are +z.
vtkSmartPointer<vtkPolyData> MakePlaneCloud(int count,
  double halfSize,
  double noiseSigma,
  unsigned int seed,
  bool withNormals = false);

// A spherical cap: the part of the sphere of the given radius around the origin with
// z >= radius * cos(maxPolarAngle), sampled uniformly by area, with radial noise.
vtkSmartPointer<vtkPolyData> MakeSphericalCapCloud(int count,
  double radius,
  double maxPolarAngle,
  double noiseSigma,
  unsigned int seed,
  bool withNormals = false);

// The share of the surface's area whose triangles face towards point (or, with towards false,
// away from it): their normal by winding has a positive component along point - centroid (or
// centroid - point). 0 for a surface without area.
double ShareOfAreaFacing(vtkPolyData* surface, const double point[3], bool towards);

// Distance from p to the sphere of the given radius around center.
double DistanceToSphere(const double p[3], double radius, const double center[3] = nullptr);
// Distance from p to the torus around the z axis.
double DistanceToTorus(const double p[3], double majorRadius, double minorRadius);
}

}

#endif
