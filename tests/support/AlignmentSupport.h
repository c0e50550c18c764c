#ifndef TESSELA_ALIGNMENTSUPPORT_H
#define TESSELA_ALIGNMENTSUPPORT_H

// Fixtures of the alignment tests: an asymmetric star-shaped surface with no rotational symmetry
// (a triaxial ellipsoid with a bump and a ridge), overlapping views cut from it as a scanner sees
// them, and rigid motions.

#include <vtkSmartPointer.h>

#include <array>

class vtkPolyData;
class vtkTransform;

namespace tessela
{

namespace TestSupport
{
// The surface r(u) u over unit directions u: the ellipsoid with semi-axes 40, 28 and 18 along x,
// y and z, swollen by a bump near (0.6, 0.5, 0.62) and a ridge along the meridian y = 0 on the
// +x side. Sizes in millimetres.
struct BumpyEllipsoid
{
  static constexpr double SemiAxes[3] = { 40.0, 28.0, 18.0 };
  // Radius of the surface in the unit direction u.
  static double RadiusAlong(const double u[3]);
  // The surface point in direction u and its outward unit normal.
  static void PointAndNormal(const double u[3], double point[3], double normal[3]);
  // |p| - r(p/|p|): the radial offset of p from the surface, an upper bound of its distance.
  static double RadialOffset(const double p[3]);
};

// count points over the shape (even in direction, with radial Gaussian noise of noiseSigma), each
// with a vertex cell; with withNormals the true outward normals are attached as "Normals".
vtkSmartPointer<vtkPolyData> MakeBumpyEllipsoidCloud(int count,
  double noiseSigma,
  unsigned int seed,
  bool withNormals = false);

// The points of cloud that a scanner looking along -direction sees: those whose true normal
// makes a cosine above minimumCosine with direction. Needs the cloud's "Normals"; the view keeps
// them only with keepNormals.
vtkSmartPointer<vtkPolyData> CutView(vtkPolyData* cloud,
  const double direction[3],
  double minimumCosine,
  bool keepNormals);

// A rotation by angleDegrees about axis through center, followed by a translation.
vtkSmartPointer<vtkTransform> MakeRigidMotion(const double axis[3],
  double angleDegrees,
  const double center[3],
  const double translation[3]);

// A copy of cloud moved by transform (normals rotated with it).
vtkSmartPointer<vtkPolyData> MoveCloud(vtkPolyData* cloud, vtkTransform* transform);

// RMS distance between corresponding points of two clouds of equal size.
double CorrespondingRMS(vtkPolyData* first, vtkPolyData* second);

// Mean distance from each point to its nearest other point.
double MeanNearestNeighbourDistance(vtkPolyData* cloud);
}

}

#endif
