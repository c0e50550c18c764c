#include "remesh/MinAngleEnergy.h"

#include "remesh/Manifold.h"

#include <algorithm>
#include <limits>

namespace HMesh
{

double MinAngleEnergy::min_angle_measure(const Vec3d& p, const Vec3d& q, const Vec3d& r)
{
  const Vec3d e1 = (q - p) / length(q - p);
  const Vec3d e2 = (r - q) / length(r - q);
  const Vec3d e3 = (p - r) / length(p - r);
  return std::min({ -dot(e2, e3), -dot(e1, e2), -dot(e3, e1) });
}

double MinAngleEnergy::delta_energy(const Manifold& mesh, HalfEdgeID h) const
{
  const HalfEdgeID o = mesh.opp(h);
  const Vec3d& d = mesh.pos(mesh.vert(h));
  const Vec3d& s = mesh.pos(mesh.vert(o));
  const Vec3d& a1 = mesh.pos(mesh.vert(mesh.next(h)));
  const Vec3d& a2 = mesh.pos(mesh.vert(mesh.next(o)));

  // The normals of the two triangles after the flip; too far apart means the flip folds the
  // surface (a NaN from a degenerate triangle fails the test as well).
  const Vec3d n1 = normalize(cross(a1 - d, a2 - d));
  const Vec3d n2 = normalize(cross(a2 - s, a1 - s));
  if (!(dot(n1, n2) > this->thresh))
  {
    return std::numeric_limits<double>::max();
  }
  const double before = std::min(min_angle_measure(d, s, a2), min_angle_measure(d, a1, s));
  const double after = std::min(min_angle_measure(a1, s, a2), min_angle_measure(d, a1, a2));
  return before - after;
}

double MinAngleEnergy::energy(const Manifold&, HalfEdgeID) const
{
  return 0.0;
}

} // namespace HMesh
