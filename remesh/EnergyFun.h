#ifndef HMESH_ENERGYFUN_H
#define HMESH_ENERGYFUN_H

#include "remesh/ItemID.h"

namespace HMesh
{

class Manifold;

/// An edge energy that drives the greedy flip optimisation (optimise_flips): it says how much
/// flipping one edge would change the energy of the mesh.
class EnergyFun
{
public:
  virtual ~EnergyFun() = default;

  /// Change of energy if the edge of h were flipped; negative means the flip improves the mesh.
  /// Only called on edges for which precond_flip holds.
  virtual double delta_energy(const Manifold& mesh, HalfEdgeID h) const = 0;

  /// Energy of the edge itself (the optimisation never calls it).
  virtual double energy(const Manifold& mesh, HalfEdgeID h) const = 0;
};

} // namespace HMesh

#endif
