#ifndef HMESH_WALKER_H
#define HMESH_WALKER_H

#include "remesh/ItemID.h"

namespace HMesh
{

class Manifold;

/// A read-only cursor on a Manifold: the mesh and a current halfedge. Every step returns a new
/// Walker and counts the steps taken, so a loop can stop after a full turn or give up on a
/// corrupted mesh. The mesh must outlive the walker and must not be edited while it is used.
class Walker
{
public:
  Walker(const Manifold& mesh, HalfEdgeID current, int steps = 0)
    : Mesh(&mesh), Current(current), Steps(steps)
  {
  }

  /// Next halfedge of the same face or boundary loop.
  Walker next() const;
  /// Previous halfedge of the same face or boundary loop.
  Walker prev() const;
  /// The twin halfedge.
  Walker opp() const;
  /// Next outgoing halfedge of the same source vertex in the kernel's circulation order,
  /// h -> opp(prev(h)) (called "CCW").
  Walker circulate_vertex_ccw() const;
  /// Next outgoing halfedge of the same source vertex in the other order, h -> next(opp(h))
  /// (called "CW").
  Walker circulate_vertex_cw() const;

  /// The current halfedge.
  HalfEdgeID halfedge() const { return this->Current; }
  /// Destination vertex of the current halfedge.
  VertexID vertex() const;
  /// Face on the left of the current halfedge (invalid on a boundary).
  FaceID face() const;
  /// Number of steps taken since this walker was made from a mesh.
  int no_steps() const { return this->Steps; }

private:
  const Manifold* Mesh;
  HalfEdgeID Current;
  int Steps;
};

} // namespace HMesh

#endif
