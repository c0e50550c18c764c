#ifndef HMESH_MINANGLEENERGY_H
#define HMESH_MINANGLEENERGY_H

#include "remesh/EnergyFun.h"
#include "remesh/Vec3d.h"

namespace HMesh
{

/// Flip energy that favours well-shaped triangles: the delta compares the worst corner of the
/// two triangles beside the edge before and after the flip, measured by the cosine of each
/// triangle's largest angle (larger is better). A flip that would turn the two new triangles'
/// normals further apart than the threshold allows (their dot product not above thresh) gets
/// the largest finite double, so the surface is never folded.
class MinAngleEnergy : public EnergyFun
{
public:
  /// thresh: smallest dot product (cosine of the angle) allowed between the normals of the two
  /// triangles after the flip; dimensionless.
  explicit MinAngleEnergy(double threshold) : thresh(threshold) {}

  double delta_energy(const Manifold& mesh, HalfEdgeID h) const override;
  /// Always 0.
  double energy(const Manifold& mesh, HalfEdgeID h) const override;

  /// The cosine of the largest corner angle of triangle (p, q, r), i.e. the smallest of its
  /// three corner cosines.
  static double min_angle_measure(const Vec3d& p, const Vec3d& q, const Vec3d& r);

  double thresh;
};

} // namespace HMesh

#endif
