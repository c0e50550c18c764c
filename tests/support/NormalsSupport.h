#ifndef TESSELA_NORMALSSUPPORT_H
#define TESSELA_NORMALSSUPPORT_H

// Fixtures for the normal estimation tests: capturing what a class prints on the standard
// streams, small hand-made clouds, and comparison of estimated normals with true ones.

#include <vtkSmartPointer.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

class vtkPolyData;

namespace tessela
{

namespace TestSupport
{
// Redirects std::cout and std::cerr into strings while the object lives.
class StandardStreamCapture
{
public:
  StandardStreamCapture();
  ~StandardStreamCapture();
  StandardStreamCapture(const StandardStreamCapture&) = delete;
  StandardStreamCapture& operator=(const StandardStreamCapture&) = delete;

  std::string Output() const { return this->OutText.str(); }
  std::string Error() const { return this->ErrText.str(); }

private:
  std::ostringstream OutText;
  std::ostringstream ErrText;
  std::streambuf* PreviousOut;
  std::streambuf* PreviousErr;
};

// A cloud of the given points with one vertex cell per point and, when normals is not empty
// (3 values per point), a double "Normals" array.
vtkSmartPointer<vtkPolyData> MakeCloudOf(const std::vector<double>& xyz,
  const std::vector<double>& normals = std::vector<double>());

// The same cloud with every point and normal listed in xyz order, read back as flat vectors.
std::vector<double> PointsOf(vtkPolyData* cloud);
std::vector<double> NormalsOf(vtkPolyData* cloud);

// The point coordinates, "Normals" and active scalars of a cloud as flat vectors, with the number
// of vertex cells: everything the normal filters write, for exact comparison of two runs.
struct CloudContent
{
  std::vector<double> Points;
  std::vector<double> Normals;
  std::vector<double> Scalars;
  long long Vertices = 0;
  bool operator==(const CloudContent& other) const
  {
    return this->Points == other.Points && this->Normals == other.Normals &&
           this->Scalars == other.Scalars && this->Vertices == other.Vertices;
  }
};
CloudContent ContentOf(vtkPolyData* cloud);

// A filter report without its lines that carry elapsed times (they differ from run to run).
std::string WithoutTimeLines(const std::string& report);

// What a set of estimated normals looks like against the true normal direction of the surface
// at each point (given as a function of the position).
struct NormalAgreement
{
  int Count = 0;
  int WithinAngle = 0;        // normals within the angle of the true line (sign ignored)
  int AlongTrueDirection = 0; // normals with a positive dot product with the true direction
  int AgainstTrueDirection = 0;
  double WorstAngleDegrees = 0.0; // largest angle to the true line
};
NormalAgreement CompareNormals(vtkPolyData* cloud,
  const std::function<void(const double p[3], double n[3])>& trueNormal,
  double angleDegrees);

// Points on a torus around the z axis in scanner-like regular rows: rows of equal arc spacing
// around the tube, each row sampled around the z axis at about the same spacing (so the density
// is uniform by area), a seeded random phase per row, and Gaussian noise along the tube normal.
// About count points; the true outward normals are attached as "Normals" when withNormals.
vtkSmartPointer<vtkPolyData> MakeRegularTorusCloud(int count,
  double majorRadius,
  double minorRadius,
  double noiseSigma,
  unsigned int seed,
  bool withNormals = false);

// The outward normal of the torus around the z axis with the given major radius at p.
void TorusNormal(const double p[3], double majorRadius, double n[3]);
}

}

#endif
