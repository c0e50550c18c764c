#ifndef TESSELA_COLLECTIONSUPPORT_H
#define TESSELA_COLLECTIONSUPPORT_H

// Fixtures of the collection run: views of an asymmetric analytic shape, each seen in its own
// frame (moved by a known rigid motion), with landmark files and a collection file.
//
// The shape is the ellipsoid with semi-axes (30, 22, 16) tapered along x and bent over it:
// (x, y, z) -> (x, y (1 + 0.012 x), z + 0.008 x^2). No rotation maps it onto itself, so a rigid
// alignment of its views has one answer.

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkPolyData;
class vtkTransform;

namespace tessela
{

namespace CollectionSupport
{
// A point of the shape at ellipsoid direction u (unit vector) and its unit outward normal.
void ShapePoint(const double u[3], double point[3], double normal[3]);

// The points (with vertex cells and true outward normals as "Normals") of the shape, taken at
// `count` Fibonacci directions turned by a rotation drawn from seed (so that views with other
// seeds sample other points, as separate scans do), that a scanner looking against
// viewDirection sees: those whose normal has a positive dot product with viewDirection. In the
// shape's own frame.
vtkSmartPointer<vtkPolyData> MakeShapeView(int count,
  const double viewDirection[3],
  unsigned int seed = 0);

// Six landmarks of the shape that span it in all three directions, in the shape's frame.
std::vector<std::vector<double>> ShapeLandmarks();

// A rigid motion: rotation by angleDegrees about axis, then translation.
vtkSmartPointer<vtkTransform> MakeRigidMotion(const double axis[3],
  double angleDegrees,
  const double translation[3]);

// A copy of data moved by motion (points and normals).
vtkSmartPointer<vtkPolyData> Moved(vtkPolyData* data, vtkTransform* motion);

// Writes a landmark file ("pp") with the given positions moved by motion (null: unmoved), each
// active unless listed in inactive.
void WriteLandmarkFile(const std::string& fileName,
  const std::vector<std::vector<double>>& positions,
  vtkTransform* motion,
  const std::vector<int>& inactive = std::vector<int>());

// One scan entry of a collection file.
struct CollectionEntry
{
  int Reference = 0;
  std::string Name;
  std::string Landmarks;
  std::string OrgName;
  std::vector<int> MarkerValues;
};

void WriteCollectionFile(const std::string& fileName, const std::vector<CollectionEntry>& entries);

// Writes a scanner's textured export of what a scanner looking against viewDirection sees of
// the shape: objFile (a triangulated grid of the shape, moved by motion, every corner with a
// texture coordinate inside the image), its material library beside it (same name, ".mtl") and
// a texture image (".png") of one colour, so that every textured point gets that colour.
void WriteTexturedExport(const std::string& objFile,
  const double viewDirection[3],
  vtkTransform* motion,
  const unsigned char colour[3]);

// Root mean square of the distances between points of equal index; -1 when the counts differ.
double PairedRMSDistance(vtkPolyData* first, vtkPolyData* second);
}

}

#endif
