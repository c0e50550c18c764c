#ifndef HMESH_ITEMID_H
#define HMESH_ITEMID_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace HMesh
{

// Record types of the three item kinds; they double as the tags of ItemID.
struct Vertex;
struct Face;
struct Halfedge;

/// Identifier of one mesh item of kind T (Vertex, Face or Halfedge): an unsigned 32-bit index
/// into the record array of that kind. Ids stay valid under every local operation of Manifold
/// (a removed item only loses its in-use bit); only Manifold::cleanup renumbers them.
/// A default-constructed id is the invalid id, the value with all 32 bits set.
/// 32 bits rather than 64: the remesher's walks around vertices and faces are bound by memory
/// traffic, and the halfedge record of five ids takes 20 bytes instead of 40. Four billion ids
/// hold surfaces far beyond what fits in memory; the remesher refuses larger ones up front.
template <typename T>
class ItemID
{
public:
  using IndexType = std::uint32_t;

  /// The index value of the invalid id of every kind.
  static constexpr IndexType InvalidIndex = ~IndexType(0);

  constexpr ItemID() = default;
  constexpr explicit ItemID(IndexType index) : Index(index) {}

  /// The raw array index (InvalidIndex for the invalid id).
  constexpr IndexType index() const { return this->Index; }
  constexpr bool is_valid() const { return this->Index != InvalidIndex; }

  constexpr bool operator==(ItemID other) const { return this->Index == other.Index; }
  constexpr bool operator!=(ItemID other) const { return this->Index != other.Index; }
  constexpr bool operator<(ItemID other) const { return this->Index < other.Index; }
  constexpr bool operator>(ItemID other) const { return this->Index > other.Index; }
  constexpr bool operator<=(ItemID other) const { return this->Index <= other.Index; }
  constexpr bool operator>=(ItemID other) const { return this->Index >= other.Index; }

private:
  IndexType Index = InvalidIndex;
};

using VertexID = ItemID<Vertex>;
using FaceID = ItemID<Face>;
using HalfEdgeID = ItemID<Halfedge>;

/// The invalid id of each kind (all 64 bits set).
constexpr VertexID InvalidVertexID{};
constexpr FaceID InvalidFaceID{};
constexpr HalfEdgeID InvalidHalfEdgeID{};

/// Record of a vertex: one halfedge leaving it.
struct Vertex
{
  HalfEdgeID out;
};

/// Record of a face: one halfedge of its loop.
struct Face
{
  HalfEdgeID halfedge;
};

/// Record of a halfedge. The source of h is vert(opp(h)).
struct Halfedge
{
  HalfEdgeID next; ///< next halfedge around the same face or boundary loop
  HalfEdgeID prev; ///< previous halfedge around the same face or boundary loop
  HalfEdgeID opp;  ///< twin of the same edge, running the other way
  VertexID vert;   ///< destination vertex
  FaceID face;     ///< face on the left; invalid for a boundary halfedge
};

} // namespace HMesh

namespace std
{
template <typename T>
struct hash<HMesh::ItemID<T>>
{
  size_t operator()(HMesh::ItemID<T> id) const noexcept
  {
    return std::hash<std::uint64_t>()(id.index());
  }
};
} // namespace std

#endif
