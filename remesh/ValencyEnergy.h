#ifndef HMESH_VALENCYENERGY_H
#define HMESH_VALENCYENERGY_H

#include "remesh/EnergyFun.h"
#include "remesh/ItemID.h"

#include <vector>

namespace HMesh
{

/// Flip energy that evens out vertex valences: the sum over the four vertices of an edge's two
/// triangles of the squared deviation of the valence from its target (6 inside, 4 on a
/// boundary). Flipping removes an edge at both endpoints and adds one at both opposite corners;
/// the delta is computed in integers.
class ValencyEnergy : public EnergyFun
{
public:
  /// Target valence of an interior vertex: a regular triangulation.
  static constexpr int InteriorTargetValence = 6;
  /// Target valence of a boundary vertex: a half disk of a regular triangulation.
  static constexpr int BoundaryTargetValence = 4;

  double delta_energy(const Manifold& mesh, HalfEdgeID h) const override;
  /// Always 0.
  double energy(const Manifold& mesh, HalfEdgeID h) const override;

  /// The valence deviation of v from its target, walked around v.
  static int deviation(const Manifold& mesh, VertexID v);

  /// Reads deviations from a table indexed by vertex id instead of walking for them, for a
  /// caller that keeps the table equal to deviation() for every live vertex (nullptr: walk).
  void use_deviations(const std::vector<int>* table) { this->Deviations = table; }

private:
  const std::vector<int>* Deviations = nullptr;
};

} // namespace HMesh

#endif
