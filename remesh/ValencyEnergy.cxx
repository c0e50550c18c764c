#include "remesh/ValencyEnergy.h"

#include "remesh/Manifold.h"

namespace HMesh
{

int ValencyEnergy::deviation(const Manifold& mesh, VertexID v)
{
  // Valence and boundary status from one walk around the vertex.
  bool boundary = false;
  const int valence = mesh.circulate_vertex(
    v, [&boundary](Walker w) { boundary = boundary || !w.face().is_valid(); });
  return valence - (boundary ? BoundaryTargetValence : InteriorTargetValence);
}

double ValencyEnergy::delta_energy(const Manifold& mesh, HalfEdgeID h) const
{
  auto deviation = [this, &mesh](VertexID v)
  {
    return this->Deviations != nullptr ? (*this->Deviations)[v.index()]
                                       : ValencyEnergy::deviation(mesh, v);
  };
  const HalfEdgeID o = mesh.opp(h);
  const int source = deviation(mesh.vert(o));
  const int destination = deviation(mesh.vert(h));
  const int cornerH = deviation(mesh.vert(mesh.next(h)));
  const int cornerO = deviation(mesh.vert(mesh.next(o)));
  // The flip takes an edge from both endpoints and gives one to both opposite corners.
  const int after = (source - 1) * (source - 1) + (destination - 1) * (destination - 1) +
                    (cornerH + 1) * (cornerH + 1) + (cornerO + 1) * (cornerO + 1);
  const int before =
    source * source + destination * destination + cornerH * cornerH + cornerO * cornerO;
  return static_cast<double>(after - before);
}

double ValencyEnergy::energy(const Manifold&, HalfEdgeID) const
{
  return 0.0;
}

} // namespace HMesh
