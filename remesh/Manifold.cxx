#include "remesh/Manifold.h"

#include "common/CPointKdTree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <unordered_map>

namespace HMesh
{

namespace
{
// Halfedge ids of a new face and its boundary twins are interleaved: inner i, then outer i.
constexpr std::uint64_t HalfedgesPerCorner = 2;
} // namespace

// --- record helpers ---------------------------------------------------------------------------

void Manifold::Link(HalfEdgeID first, HalfEdgeID second)
{
  this->Halfedges.get(first).next = second;
  this->Halfedges.get(second).prev = first;
}

void Manifold::Glue(HalfEdgeID first, HalfEdgeID second)
{
  this->Halfedges.get(first).opp = second;
  this->Halfedges.get(second).opp = first;
}

void Manifold::RedirectIncoming(VertexID from, VertexID to)
{
  // The walk of circulate_vertex, writing as it goes: it follows only prev and opp, which this
  // leaves alone, so no list of the incoming halfedges is needed.
  const HalfEdgeID start = this->out(from);
  if (!start.is_valid())
  {
    return;
  }
  const std::uint64_t limit = this->no_halfedges();
  std::uint64_t steps = 0;
  HalfEdgeID h = start;
  do
  {
    this->HalfedgeRecord(this->opp(h)).vert = to;
    ++steps;
    const HalfEdgeID between = this->prev(h);
    if (!between.is_valid())
    {
      break;
    }
    h = this->opp(between);
  } while (h != start && h.is_valid() && steps <= limit);
}

// --- construction and bookkeeping -------------------------------------------------------------

FaceID Manifold::add_face(const std::vector<Vec3d>& points)
{
  const std::uint64_t n = points.size();
  if (n < 3)
  {
    std::cerr << "add_face: a face needs at least three corners, got " << n << std::endl;
    return InvalidFaceID;
  }
  const std::uint64_t firstVertex = this->Vertices.allocated_size();
  for (std::uint64_t i = 0; i < n; ++i)
  {
    const VertexID v = this->Vertices.add();
    this->positions[v] = points[i];
  }
  const std::uint64_t firstHalfedge = this->Halfedges.allocated_size();
  auto inner = [firstHalfedge](std::uint64_t i)
  { return HalfEdgeID(firstHalfedge + HalfedgesPerCorner * i); };
  auto outer = [firstHalfedge](std::uint64_t i)
  { return HalfEdgeID(firstHalfedge + HalfedgesPerCorner * i + 1); };
  for (std::uint64_t i = 0; i < n; ++i)
  {
    const HalfEdgeID h = this->Halfedges.add();
    const HalfEdgeID o = this->Halfedges.add();
    this->Glue(h, o);
    const VertexID from(firstVertex + i);
    const VertexID to(firstVertex + (i + 1) % n);
    this->HalfedgeRecord(h).vert = to;
    this->HalfedgeRecord(o).vert = from;
    this->Vertices.get(to).out = o;
  }
  const FaceID f = this->Faces.add();
  for (std::uint64_t i = 0; i < n; ++i)
  {
    const std::uint64_t following = (i + 1) % n;
    this->HalfedgeRecord(inner(i)).face = f;
    this->Link(inner(i), inner(following));
    this->Link(outer(following), outer(i));
  }
  this->Faces.get(f).halfedge = inner(n - 1);
  return f;
}

int Manifold::stitch_boundaries(double tolerance)
{
  // Clustering: boundary vertices closer than the tolerance share a cluster number.
  std::vector<VertexID> boundaryVertices;
  std::vector<double> boundaryPoints; // x, y, z per boundary vertex
  for (VertexID v : this->vertices())
  {
    if (this->is_boundary_vertex(v))
    {
      boundaryVertices.push_back(v);
      const Vec3d& p = this->pos(v);
      boundaryPoints.insert(boundaryPoints.end(), { p.x, p.y, p.z });
    }
  }
  // A surface given face by face repeats every corner once for each face around it, so the
  // tree holds each distinct position once, with the boundary vertices at it listed beside.
  std::vector<double> distinctPoints;
  std::vector<std::size_t> distinctOf(boundaryVertices.size());
  {
    struct PositionHash
    {
      std::size_t operator()(const std::array<std::uint64_t, 3>& bits) const
      {
        return std::hash<std::uint64_t>()(
          bits[0] ^ (bits[1] * 0x9e3779b97f4a7c15ull) ^ (bits[2] * 0xc2b2ae3d27d4eb4full));
      }
    };
    std::unordered_map<std::array<std::uint64_t, 3>, std::size_t, PositionHash> distinct;
    distinct.reserve(boundaryVertices.size() / 4);
    for (std::size_t i = 0; i < boundaryVertices.size(); ++i)
    {
      std::array<std::uint64_t, 3> bits;
      std::memcpy(bits.data(), boundaryPoints.data() + 3 * i, sizeof(bits));
      const auto inserted = distinct.emplace(bits, distinct.size());
      if (inserted.second)
      {
        distinctPoints.insert(
          distinctPoints.end(), boundaryPoints.begin() + 3 * i, boundaryPoints.begin() + 3 * i + 3);
      }
      distinctOf[i] = inserted.first->second;
    }
  }
  const std::size_t distinctCount = distinctPoints.size() / 3;
  std::vector<std::size_t> atStart(distinctCount + 1, 0);
  for (std::size_t i = 0; i < boundaryVertices.size(); ++i)
  {
    ++atStart[distinctOf[i] + 1];
  }
  for (std::size_t d = 0; d < distinctCount; ++d)
  {
    atStart[d + 1] += atStart[d];
  }
  std::vector<std::size_t> atPosition(boundaryVertices.size());
  {
    std::vector<std::size_t> fillAt(atStart.begin(), atStart.end() - 1);
    for (std::size_t i = 0; i < boundaryVertices.size(); ++i)
    {
      atPosition[fillAt[distinctOf[i]]++] = i;
    }
  }
  const tessela::CPointKdTree tree(
    distinctPoints.data(), static_cast<tessela::CPointKdTree::PointId>(distinctCount));
  constexpr int Unclustered = -1;
  std::vector<int> cluster(this->allocated_vertices(), Unclustered);
  int clusterCount = 0;
  std::vector<tessela::CPointKdTree::PointId> found;
  for (std::size_t i = 0; i < boundaryVertices.size(); ++i)
  {
    if (cluster[boundaryVertices[i].index()] != Unclustered)
    {
      continue;
    }
    // Every boundary vertex closer than the tolerance joins (or moves to) the new cluster.
    tree.FindPointsCloserThan(tolerance, boundaryPoints.data() + 3 * i, found);
    for (tessela::CPointKdTree::PointId d : found)
    {
      for (std::size_t k = atStart[d]; k < atStart[d + 1]; ++k)
      {
        cluster[boundaryVertices[atPosition[k]].index()] = clusterCount;
      }
    }
    cluster[boundaryVertices[i].index()] = clusterCount;
    ++clusterCount;
  }

  // Candidate lists: the boundary halfedge of every clustered vertex, grouped by cluster in
  // ascending vertex order (counting sort keeps this linear).
  std::vector<std::size_t> listStart(static_cast<std::size_t>(clusterCount) + 1, 0);
  std::vector<HalfEdgeID> candidateOf(boundaryVertices.size());
  for (std::size_t i = 0; i < boundaryVertices.size(); ++i)
  {
    candidateOf[i] = this->boundary_halfedge(boundaryVertices[i]);
    if (candidateOf[i].is_valid())
    {
      ++listStart[cluster[boundaryVertices[i].index()] + 1];
    }
  }
  for (int c = 0; c < clusterCount; ++c)
  {
    listStart[c + 1] += listStart[c];
  }
  std::vector<HalfEdgeID> candidates(listStart.back());
  std::vector<std::size_t> fill(listStart.begin(), listStart.end() - 1);
  for (std::size_t i = 0; i < boundaryVertices.size(); ++i)
  {
    if (candidateOf[i].is_valid())
    {
      candidates[fill[cluster[boundaryVertices[i].index()]]++] = candidateOf[i];
    }
  }

  // Pairing: glue each boundary halfedge to the first live candidate running the other way
  // between the same two clusters. Stitching only removes items, so the id scan stays valid.
  int unstitched = 0;
  for (HalfEdgeID j : this->halfedges())
  {
    if (this->face(j).is_valid())
    {
      continue;
    }
    const int sourceCluster = cluster[this->vert(this->opp(j)).index()];
    const int destinationCluster = cluster[this->vert(j).index()];
    if (sourceCluster == Unclustered || destinationCluster == Unclustered)
    {
      // Only a vertex at a non-finite position stays unclustered; it cannot be matched.
      ++unstitched;
      continue;
    }
    if (sourceCluster == destinationCluster)
    {
      continue;
    }
    bool stitched = false;
    for (std::size_t k = listStart[destinationCluster]; k < listStart[destinationCluster + 1]; ++k)
    {
      const HalfEdgeID c = candidates[k];
      if (this->in_use(c) && cluster[this->vert(c).index()] == sourceCluster && this->stitch(j, c))
      {
        stitched = true;
        break;
      }
    }
    if (!stitched)
    {
      ++unstitched;
    }
  }
  return unstitched;
}

bool Manifold::stitch(HalfEdgeID a, HalfEdgeID b)
{
  if (a == b)
  {
    std::cout << "Trying to stitch an edge with itself" << std::endl;
    return false;
  }
  if (this->face(a).is_valid() || this->face(b).is_valid())
  {
    std::cout << "Trying to stitch non-boundary edges" << std::endl;
    return false;
  }
  const VertexID destinationA = this->vert(a);
  const VertexID sourceA = this->vert(this->opp(a));
  const VertexID destinationB = this->vert(b);
  const VertexID sourceB = this->vert(this->opp(b));

  // Merging two vertices that already share an edge would create a doubled or looped edge.
  if (this->are_neighbours(destinationA, sourceB) || this->are_neighbours(sourceA, destinationB))
  {
    return false;
  }
  if (destinationB == sourceA && this->next(this->opp(a)) == this->opp(b))
  {
    return false;
  }
  if (sourceB == destinationA && this->next(this->opp(b)) == this->opp(a))
  {
    return false;
  }
  // An end that is already one vertex must join a and b directly in the boundary loop; otherwise
  // the vertex has a second boundary gap and gluing would split its fan into two.
  if ((sourceB == destinationA && this->next(a) != b) ||
      (destinationB == sourceA && this->next(b) != a))
  {
    return false;
  }

  // Merge s_b into d_a and d_b into s_a: every halfedge pointing to the removed vertex is the
  // twin of one of its outgoing halfedges.
  if (sourceB != destinationA)
  {
    if (this->fixed[sourceB] != 0)
    {
      this->fixed[destinationA] |= this->fixed[sourceB];
    }
    this->RedirectIncoming(sourceB, destinationA);
  }
  if (destinationB != sourceA)
  {
    if (this->fixed[destinationB] != 0)
    {
      this->fixed[sourceA] |= this->fixed[destinationB];
    }
    this->RedirectIncoming(destinationB, sourceA);
  }

  // Close the boundary loop around each merged end; a two-edge hole left between the loops is
  // closed by gluing its two sides.
  auto relink = [this](HalfEdgeID n, HalfEdgeID p)
  {
    if (this->next(n) == p)
    {
      this->Glue(this->opp(n), this->opp(p));
      this->Vertices.get(this->vert(n)).out = this->opp(n);
      this->Halfedges.remove(n);
      this->Halfedges.remove(p);
    }
    else
    {
      this->Link(p, n);
    }
  };
  if (sourceB != destinationA)
  {
    relink(this->next(a), this->prev(b));
    this->Vertices.remove(sourceB);
  }
  if (destinationB != sourceA)
  {
    relink(this->next(b), this->prev(a));
    this->Vertices.remove(destinationB);
  }

  const HalfEdgeID oppA = this->opp(a);
  const HalfEdgeID oppB = this->opp(b);
  this->Glue(oppA, oppB);
  this->Halfedges.remove(a);
  this->Halfedges.remove(b);
  this->Vertices.get(sourceA).out = oppB;
  this->Vertices.get(destinationA).out = oppA;
  return true;
}

void Manifold::cleanup()
{
  const std::vector<VertexID> vertexMap = this->Vertices.make_cleanup_map();
  const std::vector<HalfEdgeID> halfedgeMap = this->Halfedges.make_cleanup_map();
  const std::vector<FaceID> faceMap = this->Faces.make_cleanup_map();
  auto remap = [](const auto& map, auto id)
  {
    using IDType = decltype(id);
    return id.index() < map.size() ? map[id.index()] : IDType();
  };

  for (VertexID v : this->vertices())
  {
    Vertex& record = this->Vertices.get(v);
    record.out = remap(halfedgeMap, record.out);
  }
  for (FaceID f : this->faces())
  {
    Face& record = this->Faces.get(f);
    record.halfedge = remap(halfedgeMap, record.halfedge);
  }
  for (HalfEdgeID h : this->halfedges())
  {
    Halfedge& record = this->Halfedges.get(h);
    record.next = remap(halfedgeMap, record.next);
    record.prev = remap(halfedgeMap, record.prev);
    record.opp = remap(halfedgeMap, record.opp);
    record.vert = remap(vertexMap, record.vert);
    record.face = remap(faceMap, record.face);
  }
  this->Vertices.cleanup();
  this->Halfedges.cleanup();
  this->Faces.cleanup();
  this->positions.cleanup(vertexMap, this->Vertices.allocated_size());
  this->fixed.cleanup(vertexMap, this->Vertices.allocated_size());
}

void Manifold::reserve(std::uint64_t vertices, std::uint64_t halfedges, std::uint64_t faces)
{
  this->Vertices.reserve(vertices);
  this->Halfedges.reserve(halfedges);
  this->Faces.reserve(faces);
  this->positions.reserve(vertices);
}

void Manifold::clear()
{
  this->Vertices.clear();
  this->Halfedges.clear();
  this->Faces.clear();
  this->positions.clear();
  this->fixed.clear();
}

bool Manifold::check_valid(VertexIDSet& vertexSet,
  HalfEdgeIDSet& halfedgeSet,
  FaceIDSet& faceSet) const
{
  bool valid = true;
  auto report = [&valid](const char* message)
  {
    std::cout << message << std::endl;
    valid = false;
  };
  // A reference that leaves the live items is reported instead of followed.
  auto liveHalfedge = [this](HalfEdgeID h) { return this->Halfedges.in_use(h); };

  for (HalfEdgeID h : this->halfedges())
  {
    const Halfedge& record = this->Halfedges.get(h);
    const std::size_t before = halfedgeSet.size();
    if (!record.vert.is_valid())
    {
      report("Halfedge lacks vert");
      halfedgeSet.insert(h);
    }
    if (!record.next.is_valid())
    {
      report("Halfedge lacks next");
      halfedgeSet.insert(h);
    }
    if (!record.prev.is_valid())
    {
      report("Halfedge lacks prev");
      halfedgeSet.insert(h);
    }
    if (!record.opp.is_valid())
    {
      report("Halfedge lacks opp");
      halfedgeSet.insert(h);
    }
    if (halfedgeSet.size() != before)
    {
      continue;
    }
    // Link symmetry, which the walks below take for granted.
    if (!liveHalfedge(record.next) || this->prev(record.next) != h)
    {
      report("Halfedge is not the prev of its next");
      halfedgeSet.insert(h);
    }
    if (!liveHalfedge(record.prev) || this->next(record.prev) != h)
    {
      report("Halfedge is not the next of its prev");
      halfedgeSet.insert(h);
    }
    if (!liveHalfedge(record.opp) || record.opp == h || this->opp(record.opp) != h)
    {
      report("Halfedge is not the opp of its opp");
      halfedgeSet.insert(h);
    }
    else if (!record.face.is_valid() && liveHalfedge(record.next) &&
             this->face(record.next).is_valid())
    {
      report("Boundary halfedge is followed by a face halfedge");
      halfedgeSet.insert(h);
    }
  }

  const std::uint64_t liveVertices = this->no_vertices();
  std::vector<VertexID> ring;
  for (VertexID v : this->vertices())
  {
    ring.clear();
    const HalfEdgeID start = this->out(v);
    if (liveHalfedge(start) && liveHalfedge(this->opp(start)) && this->vert(this->opp(start)) != v)
    {
      report("Vertex out halfedge does not leave vertex");
      vertexSet.insert(v);
      continue;
    }
    HalfEdgeID h = start;
    std::uint64_t steps = 0;
    bool fault = false;
    do
    {
      if (!liveHalfedge(h))
      {
        report("Vertex circulation produced invalid halfedge");
        fault = true;
        break;
      }
      const VertexID neighbour = this->vert(h);
      if (!this->Vertices.in_use(neighbour))
      {
        std::cout << "Invalid vertex: " << neighbour.index() << " in one-ring of vertex"
                  << std::endl;
        valid = false;
        fault = true;
        break;
      }
      if (std::find(ring.begin(), ring.end(), neighbour) != ring.end())
      {
        report("Vertex appears two times in one-ring of vertex");
        fault = true;
        break;
      }
      ring.push_back(neighbour);
      if (++steps > liveVertices)
      {
        report("Vertex loop CW contains more vertices than manifold");
        fault = true;
        break;
      }
      const HalfEdgeID twin = this->opp(h);
      h = liveHalfedge(twin) ? this->next(twin) : InvalidHalfEdgeID;
    } while (h != start);
    if (fault)
    {
      vertexSet.insert(v);
      continue;
    }
    h = start;
    steps = 0;
    do
    {
      const HalfEdgeID before = this->prev(h);
      h = liveHalfedge(before) ? this->opp(before) : InvalidHalfEdgeID;
      if (++steps > liveVertices || !liveHalfedge(h))
      {
        report("Vertex loop CCW contains more vertices than manifold");
        vertexSet.insert(v);
        fault = true;
        break;
      }
    } while (h != start);
    if (!fault && ring.size() == 1)
    {
      report("Vertex contains only a single incident edge");
      vertexSet.insert(v);
    }
  }

  const float halfOfLiveHalfedges = static_cast<float>(this->no_halfedges()) / 2.0f;
  for (FaceID f : this->faces())
  {
    const HalfEdgeID start = this->halfedge(f);
    HalfEdgeID h = start;
    std::uint64_t steps = 0;
    bool fault = false;
    do
    {
      if (!liveHalfedge(h) || this->face(h) != f)
      {
        report("Face is inconsistent, halfedge is not bound to face");
        fault = true;
        break;
      }
      h = this->prev(h);
      ++steps;
      // A loop that does not come back is as long as the whole mesh; stop there.
    } while (h != start && static_cast<float>(steps) <= halfOfLiveHalfedges);
    if (!fault && steps < 3)
    {
      report("Face contains less than 3 edges");
      fault = true;
    }
    if (!fault && static_cast<float>(steps) > halfOfLiveHalfedges)
    {
      report("Face loop contains more halfedges than manifold");
      fault = true;
    }
    if (fault)
    {
      faceSet.insert(f);
    }
  }
  return valid;
}

bool Manifold::is_valid() const
{
  VertexIDSet vertexSet;
  HalfEdgeIDSet halfedgeSet;
  FaceIDSet faceSet;
  return this->check_valid(vertexSet, halfedgeSet, faceSet);
}

// --- queries ----------------------------------------------------------------------------------

int Manifold::valence(VertexID v) const
{
  return this->circulate_vertex(v, [](Walker) {});
}

HalfEdgeID Manifold::boundary_halfedge(VertexID v) const
{
  HalfEdgeID found = InvalidHalfEdgeID;
  this->circulate_vertex(v,
    [&found](Walker w)
    {
      if (!w.face().is_valid())
      {
        found = w.halfedge();
      }
    });
  return found;
}

bool Manifold::is_boundary_vertex(VertexID v) const
{
  bool boundary = false;
  this->CirculateUntil(this->out(v),
    [this, &boundary](HalfEdgeID h)
    {
      boundary = !this->face(h).is_valid();
      return boundary;
    });
  return boundary;
}

bool Manifold::is_boundary_edge(HalfEdgeID h) const
{
  return !this->face(h).is_valid() || !this->face(this->opp(h)).is_valid();
}

bool Manifold::are_neighbours(VertexID v, VertexID w) const
{
  bool found = false;
  this->CirculateUntil(this->out(v),
    [this, &found, w](HalfEdgeID h)
    {
      found = this->vert(h) == w;
      return found;
    });
  return found;
}

double Manifold::edge_length(HalfEdgeID h) const
{
  return length(this->pos(this->vert(h)) - this->pos(this->vert(this->opp(h))));
}

namespace
{
// The corner positions of one face. Nearly every face is a triangle, and the area queries run
// millions of times per remeshing, so a few corners are kept in place and only a longer loop
// goes to the heap.
class FaceCorners
{
public:
  void push_back(const Vec3d& p)
  {
    if (this->Count < InlineCount)
    {
      this->Inline[this->Count] = p;
    }
    else
    {
      if (this->Count == InlineCount)
      {
        this->Overflow.assign(this->Inline, this->Inline + InlineCount);
      }
      this->Overflow.push_back(p);
    }
    ++this->Count;
  }
  std::size_t size() const { return this->Count; }
  const Vec3d& operator[](std::size_t i) const
  {
    return this->Count <= InlineCount ? this->Inline[i] : this->Overflow[i];
  }

private:
  static constexpr std::size_t InlineCount = 8;
  Vec3d Inline[InlineCount];
  std::vector<Vec3d> Overflow;
  std::size_t Count = 0;
};

// Half the sum of (p_i - c) x (p_i+1 - c) around the loop, c the mean corner.
Vec3d AreaVectorOf(const FaceCorners& corners)
{
  Vec3d centre;
  for (std::size_t i = 0; i < corners.size(); ++i)
  {
    centre += corners[i];
  }
  centre /= static_cast<double>(corners.size());
  Vec3d area;
  for (std::size_t i = 0; i < corners.size(); ++i)
  {
    area += cross(corners[i] - centre, corners[(i + 1) % corners.size()] - centre);
  }
  return area * 0.5;
}

Vec3d Normalised(const Vec3d& area)
{
  const double squaredLength = sqr_length(area);
  return squaredLength > 0.0 ? area / std::sqrt(squaredLength) : area;
}
} // namespace

Vec3d Manifold::area_vector(FaceID f) const
{
  FaceCorners corners;
  this->circulate_face(f, [this, &corners](VertexID v) { corners.push_back(this->pos(v)); });
  return AreaVectorOf(corners);
}

Vec3d Manifold::face_normal(FaceID f) const
{
  return Normalised(this->area_vector(f));
}

double Manifold::face_area(FaceID f) const
{
  FaceCorners corners;
  this->circulate_face(f, [this, &corners](VertexID v) { corners.push_back(this->pos(v)); });
  if (corners.size() < 3)
  {
    return 0.0;
  }
  const Vec3d normal = Normalised(AreaVectorOf(corners));
  double area = 0.0;
  for (std::size_t k = 2; k < corners.size(); ++k)
  {
    area += dot(normal, cross(corners[k - 1] - corners[0], corners[k] - corners[0]));
  }
  return 0.5 * area;
}

float Manifold::mean_edge_length() const
{
  if (this->no_halfedges() == 0)
  {
    return 0.0f;
  }
  float sum = 0.0f;
  for (HalfEdgeID h : this->halfedges())
  {
    sum = static_cast<float>(sum + this->edge_length(h));
  }
  return sum / static_cast<float>(this->no_halfedges());
}

// --- local operations -------------------------------------------------------------------------

VertexID Manifold::split_edge_at_midpoint(HalfEdgeID h)
{
  const HalfEdgeID o = this->opp(h);
  const VertexID source = this->vert(o);
  const VertexID destination = this->vert(h);
  const HalfEdgeID beforeH = this->prev(h);
  const HalfEdgeID beforeO = this->prev(o);

  const VertexID v = this->Vertices.add();
  this->positions[v] = (this->pos(source) + this->pos(destination)) * 0.5;
  this->Vertices.get(v).out = h;

  // a runs source -> v in front of h, b runs destination -> v in front of o.
  const HalfEdgeID a = this->Halfedges.add();
  const HalfEdgeID b = this->Halfedges.add();
  this->Vertices.get(source).out = a;
  this->Vertices.get(destination).out = b;
  this->Glue(h, b);
  this->Glue(a, o);
  this->Link(beforeH, a);
  this->Link(a, h);
  this->Link(beforeO, b);
  this->Link(b, o);
  const FaceID faceH = this->face(h);
  const FaceID faceO = this->face(o);
  Halfedge& recordA = this->HalfedgeRecord(a);
  recordA.vert = v;
  recordA.face = faceH;
  Halfedge& recordB = this->HalfedgeRecord(b);
  recordB.vert = v;
  recordB.face = faceO;
  if (faceH.is_valid())
  {
    this->Faces.get(faceH).halfedge = a;
  }
  if (faceO.is_valid())
  {
    this->Faces.get(faceO).halfedge = o;
  }
  return v;
}

VertexID Manifold::split_face_at_centroid(FaceID f)
{
  std::vector<HalfEdgeID> loop;
  Vec3d centre;
  this->circulate_face(f,
    [this, &loop, &centre](Walker w)
    {
      loop.push_back(w.halfedge());
      centre += this->pos(w.vertex());
    });
  centre /= static_cast<double>(loop.size());

  const VertexID c = this->Vertices.add();
  this->positions[c] = centre;
  std::vector<HalfEdgeID> toCorner(loop.size());
  std::vector<HalfEdgeID> toCentre(loop.size());
  for (std::size_t i = 0; i < loop.size(); ++i)
  {
    const HalfEdgeID h = loop[i];
    const VertexID source = this->vert(this->opp(h));
    const HalfEdgeID x = this->Halfedges.add();
    const HalfEdgeID y = this->Halfedges.add();
    const FaceID g = this->Faces.add();
    this->HalfedgeRecord(x).vert = source;
    this->HalfedgeRecord(y).vert = c;
    this->HalfedgeRecord(x).face = g;
    this->HalfedgeRecord(h).face = g;
    this->HalfedgeRecord(y).face = g;
    this->Link(x, h);
    this->Link(h, y);
    this->Link(y, x);
    this->Faces.get(g).halfedge = x;
    toCorner[i] = x;
    toCentre[i] = y;
  }
  for (std::size_t i = 0; i < loop.size(); ++i)
  {
    this->Glue(toCentre[i], toCorner[(i + 1) % loop.size()]);
  }
  this->Vertices.get(c).out = toCorner[0];
  this->Faces.remove(f);
  return c;
}

bool Manifold::precond_collapse(HalfEdgeID h) const
{
  const CollapseCheck check = this->check_collapse(h);
  if (check == CollapseCheck::Corrupted)
  {
    std::cout << "precond_collapse failed: mesh is corrupted" << std::endl;
  }
  return check == CollapseCheck::Allowed;
}

Manifold::CollapseCheck Manifold::check_collapse(HalfEdgeID h) const
{
  const HalfEdgeID o = this->opp(h);
  const std::uint64_t liveVertices = this->no_vertices();

  // The remesher asks this for millions of edges; the fans are gathered into buffers kept
  // per thread instead of fresh vectors for every call.
  struct Fans
  {
    std::vector<VertexID> SourceRing;
    std::vector<VertexID> DestinationRing;
    std::vector<FaceID> SourceFaces;
    std::vector<FaceID> DestinationFaces;
  };
  thread_local Fans fans;
  fans.SourceRing.clear();
  fans.DestinationRing.clear();
  fans.SourceFaces.clear();
  fans.DestinationFaces.clear();

  // One walk per endpoint from the edge itself; the edge's own face on that side is left out.
  auto walk = [this, liveVertices](
                HalfEdgeID start, std::vector<VertexID>& neighbours, std::vector<FaceID>& faces)
  {
    HalfEdgeID k = start;
    std::uint64_t steps = 0;
    do
    {
      if (!this->Halfedges.in_use(k) || ++steps > liveVertices)
      {
        return false;
      }
      neighbours.push_back(this->vert(k));
      if (k != start)
      {
        faces.push_back(this->face(k));
      }
      const HalfEdgeID before = this->prev(k);
      k = this->Halfedges.in_use(before) ? this->opp(before) : InvalidHalfEdgeID;
    } while (k != start);
    return true;
  };
  if (!walk(h, fans.SourceRing, fans.SourceFaces) ||
      !walk(o, fans.DestinationRing, fans.DestinationFaces))
  {
    return CollapseCheck::Corrupted;
  }

  // Whether two lists share an element (invalid ids included: two boundary gaps count as a
  // shared face). Fans are short, so a direct comparison beats sorting; very long fans are
  // sorted to stay O(n log n).
  constexpr std::size_t DirectComparisonLimit = 1024; // pairs
  auto shareAny = [](auto& first, auto& second)
  {
    if (first.size() * second.size() <= DirectComparisonLimit)
    {
      for (const auto& a : first)
      {
        if (std::find(second.begin(), second.end(), a) != second.end())
        {
          return true;
        }
      }
      return false;
    }
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    auto a = first.begin();
    auto b = second.begin();
    while (a != first.end() && b != second.end())
    {
      if (*a < *b)
      {
        ++a;
      }
      else if (*b < *a)
      {
        ++b;
      }
      else
      {
        return true;
      }
    }
    return false;
  };
  if (shareAny(fans.SourceFaces, fans.DestinationFaces))
  {
    return CollapseCheck::Refused;
  }

  // The third corner of a triangle beside the edge is shared by design; it loses one edge and
  // must keep at least three. Every other shared neighbour would make a doubled edge.
  VertexID corners[2];
  int cornerCount = 0;
  for (HalfEdgeID side : { h, o })
  {
    if (this->next(this->next(this->next(side))) == side)
    {
      const VertexID corner = this->vert(this->next(side));
      if (this->valence(corner) < 3)
      {
        return CollapseCheck::Refused;
      }
      corners[cornerCount++] = corner;
    }
  }
  auto isCorner = [&corners, cornerCount](VertexID v)
  { return std::find(corners, corners + cornerCount, v) != corners + cornerCount; };
  auto& sourceRing = fans.SourceRing;
  auto& destinationRing = fans.DestinationRing;
  sourceRing.erase(
    std::remove_if(sourceRing.begin(), sourceRing.end(), isCorner), sourceRing.end());
  if (shareAny(sourceRing, destinationRing))
  {
    return CollapseCheck::Refused;
  }
  // The walks met every halfedge leaving either end: the fans' faces and the edge itself.
  auto onBoundary = [](FaceID edgeFace, const std::vector<FaceID>& fan)
  { return !edgeFace.is_valid() || std::find(fan.begin(), fan.end(), InvalidFaceID) != fan.end(); };
  if (!onBoundary(this->face(h), fans.SourceFaces) ||
      !onBoundary(this->face(o), fans.DestinationFaces))
  {
    return CollapseCheck::Allowed;
  }
  // Joining two boundary vertices through the interior would pinch the surface.
  return this->is_boundary_edge(h) ? CollapseCheck::Allowed : CollapseCheck::Refused;
}

void Manifold::collapse(HalfEdgeID h, bool average)
{
  const HalfEdgeID o = this->opp(h);
  const HalfEdgeID hn = this->next(h);
  const HalfEdgeID hp = this->prev(h);
  const HalfEdgeID on = this->next(o);
  const HalfEdgeID op = this->prev(o);
  const VertexID source = this->vert(o);
  const VertexID destination = this->vert(h);

  if (average)
  {
    this->positions[destination] = (this->pos(source) + this->pos(destination)) * 0.5;
  }
  this->RedirectIncoming(source, destination);
  this->Vertices.get(destination).out = hn;

  this->Link(hp, hn);
  if (this->face(h).is_valid())
  {
    this->Faces.get(this->face(h)).halfedge = hn;
  }
  this->Link(op, on);
  if (this->face(o).is_valid())
  {
    this->Faces.get(this->face(o)).halfedge = on;
  }
  this->Vertices.remove(source);
  this->Halfedges.remove(h);
  this->Halfedges.remove(o);

  this->remove_degenerate_face(hn);
  this->remove_degenerate_face(on);
}

bool Manifold::precond_flip(HalfEdgeID h) const
{
  const HalfEdgeID o = this->opp(h);
  if (!this->face(h).is_valid() || !this->face(o).is_valid())
  {
    return false;
  }
  if (this->next(this->next(this->next(h))) != h || this->next(this->next(this->next(o))) != o)
  {
    return false;
  }
  // An interior endpoint left with two edges would make its two faces coincide. One walk
  // tells both: it stops at the fourth edge, and short of that it has met every face around.
  for (VertexID end : { this->vert(h), this->vert(o) })
  {
    int edges = 0;
    bool boundary = false;
    this->CirculateUntil(this->out(end),
      [this, &edges, &boundary](HalfEdgeID k)
      {
        boundary = boundary || !this->face(k).is_valid();
        return ++edges >= 4;
      });
    if (edges < 4 && !boundary)
    {
      return false;
    }
  }
  const VertexID cornerH = this->vert(this->next(h));
  const VertexID cornerO = this->vert(this->next(o));
  // Equal corners happen on two triangles glued along two edges; the flip would make a loop.
  return cornerH != cornerO && !this->are_neighbours(cornerH, cornerO);
}

void Manifold::flip(HalfEdgeID h)
{
  const HalfEdgeID o = this->opp(h);
  const HalfEdgeID hn = this->next(h);
  const HalfEdgeID hp = this->prev(h);
  const HalfEdgeID on = this->next(o);
  const HalfEdgeID op = this->prev(o);
  const FaceID faceH = this->face(h);
  const FaceID faceO = this->face(o);
  const VertexID source = this->vert(o);
  const VertexID destination = this->vert(h);
  const VertexID cornerH = this->vert(hn);
  const VertexID cornerO = this->vert(on);

  this->HalfedgeRecord(op).face = faceH;
  this->HalfedgeRecord(hp).face = faceO;
  this->Faces.get(faceH).halfedge = h;
  this->Faces.get(faceO).halfedge = o;
  this->Link(hn, h);
  this->Link(h, op);
  this->Link(op, hn);
  this->Link(on, o);
  this->Link(o, hp);
  this->Link(hp, on);
  this->HalfedgeRecord(h).vert = cornerO;
  this->HalfedgeRecord(o).vert = cornerH;
  if (this->out(destination) == o)
  {
    this->Vertices.get(destination).out = hn;
  }
  if (this->out(source) == h)
  {
    this->Vertices.get(source).out = on;
  }
}

void Manifold::remove_degenerate_face(HalfEdgeID h)
{
  if (this->next(this->next(h)) != h)
  {
    return;
  }
  const HalfEdgeID k = this->next(h);
  const HalfEdgeID oppH = this->opp(h);
  const HalfEdgeID oppK = this->opp(k);
  this->Glue(oppH, oppK);
  this->Vertices.get(this->vert(k)).out = oppK;
  this->Vertices.get(this->vert(h)).out = oppH;
  if (this->face(h).is_valid())
  {
    this->Faces.remove(this->face(h));
  }
  this->Halfedges.remove(h);
  this->Halfedges.remove(k);
}

// --- parts ----------------------------------------------------------------------------------

namespace
{
// Union-find over vertex slots with path halving; the smaller slot becomes the root, so that
// every part's root is its lowest vertex.
std::uint64_t FindRoot(std::vector<std::uint64_t>& parent, std::uint64_t x)
{
  while (parent[x] != x)
  {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

void Join(std::vector<std::uint64_t>& parent, std::uint64_t a, std::uint64_t b)
{
  a = FindRoot(parent, a);
  b = FindRoot(parent, b);
  if (a < b)
  {
    parent[b] = a;
  }
  else if (b < a)
  {
    parent[a] = b;
  }
}
} // namespace

int Manifold::label_parts(std::vector<int>& partOfVertex) const
{
  const std::uint64_t slots = this->allocated_vertices();
  std::vector<std::uint64_t> parent(slots);
  for (std::uint64_t i = 0; i < slots; ++i)
  {
    parent[i] = i;
  }
  // A reference to a slot that is out of range or not in use cannot be followed; it joins
  // nothing (a mesh with such references is not valid, and its caller should not split it).
  auto live = [this](VertexID v) { return v.is_valid() && this->in_use(v); };
  auto joinVertices = [&](VertexID a, VertexID b)
  {
    if (live(a) && live(b))
    {
      Join(parent, a.index(), b.index());
    }
  };
  auto destination = [this](HalfEdgeID h)
  { return h.is_valid() && this->in_use(h) ? this->vert(h) : VertexID(); };
  for (HalfEdgeID h : this->halfedges())
  {
    const VertexID v = this->vert(h);
    joinVertices(v, destination(this->opp(h)));
    joinVertices(v, destination(this->next(h)));
    joinVertices(v, destination(this->prev(h)));
  }
  for (VertexID v : this->vertices())
  {
    joinVertices(v, destination(this->out(v)));
  }
  // Faces join through their halfedges, which are joined already.

  partOfVertex.assign(slots, -1);
  std::vector<int> partOfRoot(slots, -1);
  int count = 0;
  for (VertexID v : this->vertices())
  {
    int& part = partOfRoot[FindRoot(parent, v.index())];
    if (part < 0)
    {
      part = count++;
    }
    partOfVertex[v.index()] = part;
  }
  return count;
}

std::vector<Manifold> Manifold::split_parts(const std::vector<int>& partOfVertex, int count) const
{
  std::vector<Manifold> parts(static_cast<std::size_t>(std::max(count, 0)));
  auto partOf = [&](VertexID v) { return partOfVertex[v.index()]; };
  // New ids: each item's rank among the live items of its part, in id order.
  std::vector<VertexID> vertexMap(this->allocated_vertices());
  std::vector<HalfEdgeID> halfedgeMap(this->allocated_halfedges());
  std::vector<FaceID> faceMap(this->allocated_faces());
  for (VertexID v : this->vertices())
  {
    vertexMap[v.index()] = parts[partOf(v)].Vertices.add();
  }
  for (HalfEdgeID h : this->halfedges())
  {
    halfedgeMap[h.index()] = parts[partOf(this->vert(h))].Halfedges.add();
  }
  // A face goes with the part of its halfedge's destination.
  std::vector<int> partOfFace(this->allocated_faces(), -1);
  for (FaceID f : this->faces())
  {
    const int part = partOf(this->vert(this->halfedge(f)));
    partOfFace[f.index()] = part;
    faceMap[f.index()] = parts[part].Faces.add();
  }

  auto remap = [](const auto& map, auto id)
  {
    using IDType = decltype(id);
    return id.is_valid() && id.index() < map.size() ? map[id.index()] : IDType();
  };
  for (VertexID v : this->vertices())
  {
    Manifold& part = parts[partOf(v)];
    const VertexID w = vertexMap[v.index()];
    part.Vertices.get(w).out = remap(halfedgeMap, this->out(v));
    part.positions[w] = this->pos(v);
    if (this->fixed[v] != 0)
    {
      part.fixed[w] = this->fixed[v];
    }
  }
  for (HalfEdgeID h : this->halfedges())
  {
    const Halfedge& from = this->Halfedges.get(h);
    Halfedge& to = parts[partOf(from.vert)].Halfedges.get(halfedgeMap[h.index()]);
    to.next = remap(halfedgeMap, from.next);
    to.prev = remap(halfedgeMap, from.prev);
    to.opp = remap(halfedgeMap, from.opp);
    to.vert = remap(vertexMap, from.vert);
    to.face = remap(faceMap, from.face);
  }
  for (FaceID f : this->faces())
  {
    parts[partOfFace[f.index()]].Faces.get(faceMap[f.index()]).halfedge =
      remap(halfedgeMap, this->halfedge(f));
  }
  return parts;
}

void Manifold::append(const Manifold& other)
{
  // New ids: this mesh's record counts plus each live item's rank in other.
  std::vector<VertexID> vertexMap(other.allocated_vertices());
  std::vector<HalfEdgeID> halfedgeMap(other.allocated_halfedges());
  std::vector<FaceID> faceMap(other.allocated_faces());
  for (VertexID v : other.vertices())
  {
    vertexMap[v.index()] = this->Vertices.add();
  }
  for (HalfEdgeID h : other.halfedges())
  {
    halfedgeMap[h.index()] = this->Halfedges.add();
  }
  for (FaceID f : other.faces())
  {
    faceMap[f.index()] = this->Faces.add();
  }
  auto remap = [](const auto& map, auto id)
  {
    using IDType = decltype(id);
    return id.is_valid() && id.index() < map.size() ? map[id.index()] : IDType();
  };
  for (VertexID v : other.vertices())
  {
    const VertexID w = vertexMap[v.index()];
    this->Vertices.get(w).out = remap(halfedgeMap, other.out(v));
    this->positions[w] = other.pos(v);
    if (other.fixed[v] != 0)
    {
      this->fixed[w] = other.fixed[v];
    }
  }
  for (HalfEdgeID h : other.halfedges())
  {
    const Halfedge& from = other.Halfedges.get(h);
    Halfedge& to = this->Halfedges.get(halfedgeMap[h.index()]);
    to.next = remap(halfedgeMap, from.next);
    to.prev = remap(halfedgeMap, from.prev);
    to.opp = remap(halfedgeMap, from.opp);
    to.vert = remap(vertexMap, from.vert);
    to.face = remap(faceMap, from.face);
  }
  for (FaceID f : other.faces())
  {
    this->Faces.get(faceMap[f.index()]).halfedge = remap(halfedgeMap, other.halfedge(f));
  }
}

} // namespace HMesh
