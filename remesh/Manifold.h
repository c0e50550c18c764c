#ifndef HMESH_MANIFOLD_H
#define HMESH_MANIFOLD_H

#include "remesh/AttributeVector.h"
#include "remesh/ItemID.h"
#include "remesh/ItemKernel.h"
#include "remesh/Vec3d.h"
#include "remesh/Walker.h"

#include <cstdint>
#include <set>
#include <type_traits>
#include <vector>

namespace HMesh
{

/// A polygonal surface mesh in the half-edge representation, for the remesher's many small
/// local edits with constant-time adjacency.
///
/// Every edge is a pair of twin halfedges; each halfedge knows its next and previous halfedge
/// around its face (or boundary loop), its twin, its destination vertex and its face (invalid on
/// a boundary). A vertex keeps one outgoing halfedge, a face one of its halfedges. Records live
/// in one ItemKernel per kind; ids stay valid under every local operation (removal only clears
/// an in-use bit) and change only in cleanup(), which renumbers densely in the old order.
///
/// Invariants of a valid mesh (checked by check_valid):
///  1. next(prev(h)) = h, prev(next(h)) = h, opp(opp(h)) = h, opp(h) != h for every live h.
///  2. A face loop closes after at least three steps and every halfedge met has that face.
///  3. Boundary halfedges form closed loops through next/prev.
///  4. vert(opp(out(v))) = v for every live vertex v.
///  5. Circulating the outgoing halfedges of a vertex closes without meeting an invalid id and
///     meets every neighbour once.
///
/// Circulation orders: the kernel's vertex circulation starts at out(v) and steps
/// h -> opp(prev(h)) ("CCW"); the other order h -> next(opp(h)) is "CW". Face circulation starts
/// at the face's halfedge and steps h -> next(h), visiting vert(h).
///
/// The local operations do not check their preconditions: test precond_collapse / precond_flip
/// first. Not thread-safe; all edits happen on one thread.
class Manifold
{
public:
  using VertexIDSet = std::set<VertexID>;
  using HalfEdgeIDSet = std::set<HalfEdgeID>;
  using FaceIDSet = std::set<FaceID>;

  /// Vertex positions, indexed by vertex id; default (0, 0, 0).
  AttributeVector<VertexID, Vec3d> positions;
  /// Per-vertex flags of vertices that a caller wants kept exactly where they are (0 = free,
  /// the default; the remesher neither moves nor removes a vertex with any bit set). The kernel
  /// carries them through cleanup, split_parts and append, and a vertex that stitch merges away
  /// passes its bits to the survivor; no local operation reads them.
  AttributeVector<VertexID, unsigned char> fixed;

  Manifold() = default;

  // --- item access -------------------------------------------------------------------------

  HalfEdgeID next(HalfEdgeID h) const { return this->Halfedges.get(h).next; }
  HalfEdgeID prev(HalfEdgeID h) const { return this->Halfedges.get(h).prev; }
  HalfEdgeID opp(HalfEdgeID h) const { return this->Halfedges.get(h).opp; }
  /// Destination of h.
  VertexID vert(HalfEdgeID h) const { return this->Halfedges.get(h).vert; }
  /// Face on the left of h; invalid for a boundary halfedge.
  FaceID face(HalfEdgeID h) const { return this->Halfedges.get(h).face; }
  /// One halfedge leaving v.
  HalfEdgeID out(VertexID v) const { return this->Vertices.get(v).out; }
  /// One halfedge of f.
  HalfEdgeID halfedge(FaceID f) const { return this->Faces.get(f).halfedge; }

  /// Position of v (grows the position array when v lies beyond its end).
  Vec3d& pos(VertexID v) { return this->positions[v]; }
  const Vec3d& pos(VertexID v) const { return this->positions[v]; }

  Walker walker(HalfEdgeID h) const { return Walker(*this, h); }
  /// Walker on out(v).
  Walker walker(VertexID v) const { return Walker(*this, this->out(v)); }
  /// Walker on the face's halfedge.
  Walker walker(FaceID f) const { return Walker(*this, this->halfedge(f)); }

  bool in_use(VertexID v) const { return this->Vertices.in_use(v); }
  bool in_use(HalfEdgeID h) const { return this->Halfedges.in_use(h); }
  bool in_use(FaceID f) const { return this->Faces.in_use(f); }

  /// Live ids of each kind in ascending order (range for range-based for loops). Do not add or
  /// remove items of that kind while iterating; snapshot the ids first when editing.
  ItemKernel<Vertex>::Range vertices() const { return this->Vertices.ids(); }
  ItemKernel<Halfedge>::Range halfedges() const { return this->Halfedges.ids(); }
  ItemKernel<Face>::Range faces() const { return this->Faces.ids(); }

  /// Live item counts.
  std::uint64_t no_vertices() const { return this->Vertices.active_size(); }
  std::uint64_t no_halfedges() const { return this->Halfedges.active_size(); }
  std::uint64_t no_faces() const { return this->Faces.active_size(); }

  /// Record counts including dead ids (one past the largest id ever handed out since the last
  /// cleanup); size per-item arrays with these.
  std::uint64_t allocated_vertices() const { return this->Vertices.allocated_size(); }
  std::uint64_t allocated_halfedges() const { return this->Halfedges.allocated_size(); }
  std::uint64_t allocated_faces() const { return this->Faces.allocated_size(); }

  // --- construction and bookkeeping --------------------------------------------------------

  /// Appends a face with its own n new vertices (at the given points, in loop order), n
  /// halfedges inside the face and their n twins forming a boundary loop the other way round.
  /// Every new vertex's out is a boundary halfedge; the face's halfedge is the one ending at
  /// the first point. Sharing with other faces is made later by stitch_boundaries(). Fewer than
  /// three points are refused: nothing is added, one line goes to standard error and the
  /// invalid id is returned. Existing ids stay valid.
  FaceID add_face(const std::vector<Vec3d>& points);

  /// Merges boundary vertices closer than tolerance (strictly: squared distance below
  /// tolerance squared) into clusters and glues boundary halfedge pairs running between the
  /// same two clusters in opposite directions. Returns the number of boundary halfedges left
  /// unglued (on an open surface this includes its true boundary). Radius queries use a k-d
  /// tree, so the pass is O(n log n). Removed vertices and halfedges lose their ids; other ids
  /// stay valid.
  int stitch_boundaries(double tolerance);

  /// Glues boundary halfedge a (s_a -> d_a) to boundary halfedge b (s_b -> d_b): afterwards
  /// d_a and s_b are one vertex (d_a survives), s_a and d_b are one vertex (s_a survives), the
  /// twins of a and b form one edge, and a and b are removed. Prints "Trying to stitch an edge
  /// with itself" or "Trying to stitch non-boundary edges" on standard output and returns false
  /// on misuse; returns false silently when the glue would create a duplicate edge or fold
  /// the surface onto itself at a shared corner. Ids other than the removed ones stay valid.
  bool stitch(HalfEdgeID a, HalfEdgeID b);

  /// Renumbers the live items of every kind densely (0, 1, 2, ... in the old order), rewrites
  /// all references and the positions, and drops dead records. Linear in the mesh size.
  /// Invalidates every id held outside the mesh.
  void cleanup();

  /// Empties the mesh: all items and positions.
  void clear();

  /// Makes room for the given numbers of items in all, so that a mesh built face by face does
  /// not move its records as it grows. Changes no item.
  void reserve(std::uint64_t vertices, std::uint64_t halfedges, std::uint64_t faces);

  /// Validity check. Prints one line on standard output per fault found and inserts the id of
  /// the offending item into the set of its kind; returns true when no fault was found. Never
  /// repairs anything.
  bool check_valid(VertexIDSet& vertexSet, HalfEdgeIDSet& halfedgeSet, FaceIDSet& faceSet) const;

  /// check_valid with temporary sets.
  bool is_valid() const;

  // --- queries -----------------------------------------------------------------------------

  /// Calls f for every outgoing halfedge of v, from out(v), stepping h -> opp(prev(h)).
  /// f takes either a Walker (on the outgoing halfedge) or a VertexID (its destination).
  /// Returns the number of halfedges visited. Stops early at an invalid id or after more steps
  /// than there are live halfedges, so a corrupted mesh cannot hang the caller.
  template <typename Callback>
  int circulate_vertex(VertexID v, Callback&& f) const
  {
    return this->Circulate(this->out(v), f, true);
  }

  /// As circulate_vertex but in the other order, stepping h -> next(opp(h)).
  template <typename Callback>
  int circulate_vertex_cw(VertexID v, Callback&& f) const
  {
    return this->Circulate(this->out(v), f, false);
  }

  /// Calls f for every halfedge of f, from the face's halfedge, stepping h -> next(h); f takes
  /// a Walker or a VertexID (the destination). Returns the number of halfedges of the face.
  template <typename Callback>
  int circulate_face(FaceID fid, Callback&& f) const
  {
    const HalfEdgeID start = this->halfedge(fid);
    const std::uint64_t limit = this->no_halfedges();
    int steps = 0;
    HalfEdgeID h = start;
    do
    {
      this->Visit(f, h, steps);
      h = this->next(h);
      ++steps;
    } while (h != start && h.is_valid() && static_cast<std::uint64_t>(steps) <= limit);
    return steps;
  }

  /// Number of outgoing halfedges of v.
  int valence(VertexID v) const;
  /// The last outgoing halfedge of v (in circulation order) that has no face, or invalid.
  HalfEdgeID boundary_halfedge(VertexID v) const;
  bool is_boundary_vertex(VertexID v) const;
  /// True when h or its twin has no face.
  bool is_boundary_edge(HalfEdgeID h) const;
  /// True when some outgoing halfedge of v ends at w.
  bool are_neighbours(VertexID v, VertexID w) const;
  /// Distance between the two endpoints of h.
  double edge_length(HalfEdgeID h) const;
  /// Half the sum of (p_i - c) x (p_i+1 - c) over the face loop, c the mean corner position:
  /// the face normal scaled by the area for a planar face.
  Vec3d area_vector(FaceID f) const;
  /// area_vector normalised; a zero vector is returned unchanged.
  Vec3d face_normal(FaceID f) const;
  /// Area of the fan triangulation from the first corner, projected on face_normal; 0 for fewer
  /// than three corners.
  double face_area(FaceID f) const;
  /// Mean length over all live halfedges, accumulated in single precision.
  float mean_edge_length() const;

  // --- local operations --------------------------------------------------------------------

  /// Inserts a new vertex at the midpoint of the edge of h and returns it. Afterwards h runs
  /// from the new vertex to the old destination and a new halfedge runs from the old source to
  /// the new vertex; both neighbouring faces gain one corner. All existing ids stay valid.
  VertexID split_edge_at_midpoint(HalfEdgeID h);

  /// Replaces the face f with k corners by k triangles around a new vertex at the mean corner
  /// position, and returns that vertex. f is removed; all other ids stay valid and the
  /// halfedges of f's loop become edges of the new triangles.
  VertexID split_face_at_centroid(FaceID f);

  /// True when collapsing h (merging its source into its destination) keeps the mesh a valid
  /// 2-manifold: the two fans share no face other than the edge's own, the endpoints share no
  /// neighbour beyond the corners of the edge's triangles, those corners keep valence three or
  /// more, and an interior edge does not join two boundary vertices. Prints "precond_collapse
  /// failed: mesh is corrupted" on standard output and returns false when a fan does not close.
  bool precond_collapse(HalfEdgeID h) const;

  /// The test of precond_collapse without its message, telling a refusal from a fan that does
  /// not close (a corrupted mesh), for callers that remember outcomes.
  enum class CollapseCheck
  {
    Allowed,
    Refused,
    Corrupted
  };
  CollapseCheck check_collapse(HalfEdgeID h) const;

  /// Collapses the edge of h: its source is removed and merged into its destination, which
  /// moves to the edge midpoint when average is true and otherwise keeps its position. Faces
  /// that become two-sided are removed. Precondition: precond_collapse(h). The source, h, its
  /// twin and the removed degenerate faces and halfedges lose their ids; all others stay valid.
  void collapse(HalfEdgeID h, bool average);

  /// True when the edge of h lies between two triangles, each endpoint that is not a boundary
  /// vertex has valence four or more (so it keeps three after the flip), and the two opposite
  /// corners are not yet connected.
  bool precond_flip(HalfEdgeID h) const;

  /// Turns the edge of h between its two triangles so that h runs from the corner opposite h to
  /// the corner opposite its twin. Precondition: precond_flip(h). All ids stay valid.
  void flip(HalfEdgeID h);

  /// When h and next(h) enclose a two-sided face, removes that face and both halfedges and
  /// joins their twins into one edge; otherwise does nothing. Other ids stay valid.
  void remove_degenerate_face(HalfEdgeID h);

  // --- parts -----------------------------------------------------------------------------------

  /// Labels every vertex slot with the connected part it belongs to and returns the number of
  /// parts. Two vertices share a part when any record links them (an edge, a face loop, a
  /// vertex's outgoing halfedge), so no record refers across parts. Parts are numbered in the
  /// order of their lowest vertex id; slots not in use get -1.
  int label_parts(std::vector<int>& partOfVertex) const;

  /// One mesh per part of label_parts (count parts), each holding that part's live items with
  /// their records and positions, in their order in this mesh. The items of a part keep their
  /// order relative to one another, so local operations see the same neighbourhoods.
  std::vector<Manifold> split_parts(const std::vector<int>& partOfVertex, int count) const;

  /// Appends copies of the live items of other, with their records, positions and fixed flags,
  /// renumbered after this mesh's items in their order in other. Nothing is glued: the copy is
  /// a separate part until stitch_boundaries joins coincident boundaries. Existing ids stay
  /// valid.
  void append(const Manifold& other);

private:
  friend class Walker;

  template <typename Callback>
  void Visit(Callback& f, HalfEdgeID h, int steps) const
  {
    if constexpr (std::is_invocable_v<Callback&, Walker>)
    {
      f(Walker(*this, h, steps));
    }
    else
    {
      static_assert(std::is_invocable_v<Callback&, VertexID>,
        "a circulation callback takes a Walker or a VertexID");
      f(this->vert(h));
    }
  }

  template <typename Callback>
  int Circulate(HalfEdgeID start, Callback& f, bool ccw) const
  {
    const std::uint64_t limit = this->no_halfedges();
    int steps = 0;
    HalfEdgeID h = start;
    if (!h.is_valid())
    {
      return 0;
    }
    do
    {
      this->Visit(f, h, steps);
      ++steps;
      const HalfEdgeID between = ccw ? this->prev(h) : this->opp(h);
      if (!between.is_valid())
      {
        break;
      }
      h = ccw ? this->opp(between) : this->next(between);
    } while (h != start && h.is_valid() && static_cast<std::uint64_t>(steps) <= limit);
    return steps;
  }

  // The walk of Circulate in the kernel's order, stopping early after the first halfedge for
  // which stop(h) returns true. Returns the number of halfedges visited.
  template <typename Stop>
  int CirculateUntil(HalfEdgeID start, Stop&& stop) const
  {
    const std::uint64_t limit = this->no_halfedges();
    int steps = 0;
    HalfEdgeID h = start;
    if (!h.is_valid())
    {
      return 0;
    }
    do
    {
      ++steps;
      if (stop(h))
      {
        break;
      }
      const HalfEdgeID between = this->prev(h);
      if (!between.is_valid())
      {
        break;
      }
      h = this->opp(between);
    } while (h != start && h.is_valid() && static_cast<std::uint64_t>(steps) <= limit);
    return steps;
  }

  // Record mutators for the operations.
  Halfedge& HalfedgeRecord(HalfEdgeID h) { return this->Halfedges.get(h); }
  void Link(HalfEdgeID first, HalfEdgeID second);
  void Glue(HalfEdgeID first, HalfEdgeID second);
  // Makes every halfedge pointing to from point to to (one walk around from).
  void RedirectIncoming(VertexID from, VertexID to);

  ItemKernel<Vertex> Vertices;
  ItemKernel<Face> Faces;
  ItemKernel<Halfedge> Halfedges;
};

// Walker steps, here because they need the mesh.
inline Walker Walker::next() const
{
  return Walker(*this->Mesh, this->Mesh->next(this->Current), this->Steps + 1);
}
inline Walker Walker::prev() const
{
  return Walker(*this->Mesh, this->Mesh->prev(this->Current), this->Steps + 1);
}
inline Walker Walker::opp() const
{
  return Walker(*this->Mesh, this->Mesh->opp(this->Current), this->Steps + 1);
}
inline Walker Walker::circulate_vertex_ccw() const
{
  return Walker(*this->Mesh, this->Mesh->opp(this->Mesh->prev(this->Current)), this->Steps + 1);
}
inline Walker Walker::circulate_vertex_cw() const
{
  return Walker(*this->Mesh, this->Mesh->next(this->Mesh->opp(this->Current)), this->Steps + 1);
}
inline VertexID Walker::vertex() const
{
  return this->Mesh->vert(this->Current);
}
inline FaceID Walker::face() const
{
  return this->Mesh->face(this->Current);
}

} // namespace HMesh

#endif
