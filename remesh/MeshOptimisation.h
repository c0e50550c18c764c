#ifndef HMESH_MESHOPTIMISATION_H
#define HMESH_MESHOPTIMISATION_H

#include "remesh/ItemID.h"

#include <functional>

namespace HMesh
{

class EnergyFun;
class Manifold;

/// Greedy flip optimisation: every interior edge whose flip is allowed (precond_flip) and would
/// lower the energy is put on a min-heap keyed by its energy change; the best is popped,
/// re-evaluated, flipped when it still improves by more than 0.001, and the edges around its
/// four corners are offered again. Each edge is evaluated once when first offered (an edge
/// that fails precond_flip is evaluated again when offered later) and a vertex takes part as
/// destination in at most six accepted flips, so the run ends. Ids stay valid.
void optimise_flips(Manifold& mesh, const EnergyFun& energy);

/// optimise_flips with MinAngleEnergy; thresh (dimensionless cosine, widened from single
/// precision) is the smallest allowed dot product between the normals of the two triangles
/// after a flip. The remesher passes 0.9.
void maximise_min_angle(Manifold& mesh, float thresh);

/// optimise_flips with ValencyEnergy (target valence 6 inside, 4 on a boundary).
void equalise_valences(Manifold& mesh);

/// Predicate telling which vertices are features (slide only along feature neighbours).
using FeaturePredicate = std::function<bool(VertexID)>;

/// Area-weighted tangential relaxation. Each pass moves every vertex v by weight * L(v), all
/// displacements computed from the positions at the start of the pass:
///  - a feature vertex moves towards the mean of its feature neighbours (a boundary vertex
///    counts only the boundary vertices joined to it by a boundary edge, not interior chords
///    across a corner), damped by exp(-3 max(pi - corner angle sum, 0)^2) so that sharp feature
///    corners stay put;
///  - any other vertex moves towards the mean of its neighbours weighted by their vertex areas
///    (sum of the areas of the faces around each neighbour).
/// Nothing is removed along the normal: callers project the vertices back onto their surface.
/// weight is dimensionless (the remesher uses 0.5), passes the number of repetitions.
void relax_area_weighted(Manifold& mesh,
  float weight,
  int passes,
  const FeaturePredicate& isFeature);

/// relax_area_weighted with the boundary vertices as features.
void relax_area_weighted(Manifold& mesh, float weight = 0.5f, int passes = 1);

} // namespace HMesh

#endif
