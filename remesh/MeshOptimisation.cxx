#include "remesh/MeshOptimisation.h"
#include "common/ParallelFor.h"

#include "remesh/EnergyFun.h"
#include "remesh/Manifold.h"
#include "remesh/MinAngleEnergy.h"
#include "remesh/ValencyEnergy.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace HMesh
{

namespace
{

// Stamp value of the one evaluation round a run has; stamps are never reset within a run.
constexpr int RunTime = 1;
// A vertex stops attracting flips after this many accepted flips ended at it, so that the
// greedy run cannot cycle around one vertex.
constexpr int MaxFlipsPerVertex = 6;
// An energy change must beat this to be applied, so that rounding noise and zero-gain flips
// (an integer valence delta of 0) never flip back and forth.
constexpr double MinimumImprovement = -0.001;
// Damping of a feature vertex's move by how sharp its corner is: exp(-k (pi - angle sum)^2).
constexpr double FeatureCornerDamping = 3.0;
constexpr double Pi = 3.14159265358979323846;

struct QueueEntry
{
  double delta;
  HalfEdgeID halfedge;
  int stamp;
  // Position of the entry among the run's pushes.
  std::uint64_t order;
};

// Array min-heap on (delta, push order). Ties in delta are common (valence changes are whole
// numbers); taking equal gains first come, first served makes the order of the flips within a
// connected part independent of the rest of the mesh (a part's entries are pushed in the same
// order whether it is optimised alone or within a larger mesh), so a part flips the same way
// in both. Pushing sifts up while the parent comes later; popping sifts the last entry down
// from the top, taking the child that comes first.
class FlipQueue
{
public:
  static bool Before(const QueueEntry& a, const QueueEntry& b)
  {
    return a.delta < b.delta || (a.delta == b.delta && a.order < b.order);
  }

  bool empty() const { return this->Entries.empty(); }

  void push(const QueueEntry& entry)
  {
    std::size_t i = this->Entries.size();
    this->Entries.push_back(entry);
    while (i > 0)
    {
      const std::size_t parent = (i - 1) / 2;
      if (!Before(this->Entries[i], this->Entries[parent]))
      {
        break;
      }
      std::swap(this->Entries[parent], this->Entries[i]);
      i = parent;
    }
  }

  QueueEntry pop()
  {
    const QueueEntry top = this->Entries.front();
    this->Entries.front() = this->Entries.back();
    this->Entries.pop_back();
    const std::size_t size = this->Entries.size();
    std::size_t i = 0;
    while (true)
    {
      const std::size_t left = 2 * i + 1;
      const std::size_t right = left + 1;
      if (left >= size)
      {
        break;
      }
      std::size_t child = left;
      if (right < size && Before(this->Entries[right], this->Entries[left]))
      {
        child = right;
      }
      if (!Before(this->Entries[child], this->Entries[i]))
      {
        break;
      }
      std::swap(this->Entries[child], this->Entries[i]);
      i = child;
    }
    return top;
  }

private:
  std::vector<QueueEntry> Entries;
};

struct EdgeStamp
{
  int stamp = 0;
  bool popped = false;
};

} // namespace

namespace
{
// The flip optimisation; afterFlip(h) is called after every accepted flip of h.
template <typename AfterFlip>
void OptimiseFlips(Manifold& mesh, const EnergyFun& energy, AfterFlip&& afterFlip)
{
  // Flips add and remove nothing, so per-item tables sized now stay valid for the whole run.
  std::vector<EdgeStamp> stamps(mesh.allocated_halfedges());
  std::vector<int> flipCount(mesh.allocated_vertices(), 0);
  FlipQueue queue;
  std::uint64_t pushes = 0;

  auto addToQueue = [&](HalfEdgeID h)
  {
    if (mesh.is_boundary_edge(h))
    {
      return;
    }
    // One representative per edge: the halfedge whose destination has the larger id.
    const HalfEdgeID o = mesh.opp(h);
    const HalfEdgeID r = mesh.vert(h) >= mesh.vert(o) ? h : o;
    EdgeStamp& stamp = stamps[r.index()];
    if (stamp.stamp == RunTime)
    {
      return;
    }
    stamp.popped = false;
    if (!mesh.precond_flip(r))
    {
      return;
    }
    const double delta = energy.delta_energy(mesh, r);
    stamp.stamp = RunTime;
    if (delta < 0.0 && flipCount[mesh.vert(h).index()] < MaxFlipsPerVertex)
    {
      queue.push({ delta, r, RunTime, pushes++ });
    }
  };

  // Offering the second halfedge of an edge here changes nothing: the edge is either stamped
  // already, or its precondition failed and would fail again on an unchanged mesh. So each edge
  // is offered once, through its lower halfedge id, which comes first in this order.
  for (HalfEdgeID h : mesh.halfedges())
  {
    if (stamps[h.index()].stamp == 0 && h.index() < mesh.opp(h).index())
    {
      addToQueue(h);
    }
  }

  while (!queue.empty())
  {
    const QueueEntry entry = queue.pop();
    const HalfEdgeID h = entry.halfedge;
    EdgeStamp& stamp = stamps[h.index()];
    if (stamp.popped)
    {
      continue;
    }
    stamp.popped = true;
    if (entry.stamp != stamp.stamp)
    {
      continue;
    }
    // The neighbourhood may have changed since the edge was queued.
    if (!(energy.delta_energy(mesh, h) < MinimumImprovement) || !mesh.precond_flip(h))
    {
      continue;
    }
    ++flipCount[mesh.vert(h).index()];
    mesh.flip(h);
    afterFlip(h);

    const VertexID corners[] = { mesh.vert(h), mesh.vert(mesh.next(h)), mesh.vert(mesh.opp(h)),
      mesh.vert(mesh.next(mesh.opp(h))) };
    for (VertexID corner : corners)
    {
      mesh.circulate_vertex_cw(corner, [&addToQueue](Walker w) { addToQueue(w.halfedge()); });
    }
  }
}

} // namespace

void optimise_flips(Manifold& mesh, const EnergyFun& energy)
{
  OptimiseFlips(mesh, energy, [](HalfEdgeID) {});
}

void maximise_min_angle(Manifold& mesh, float thresh)
{
  const MinAngleEnergy energy(static_cast<double>(thresh));
  optimise_flips(mesh, energy);
}

void equalise_valences(Manifold& mesh)
{
  // The energy reads four valence deviations for every edge it rates; keep them in a table.
  // A flip changes the walks around its four corners only (every other vertex's walk meets
  // none of the two triangles' halfedges), so walking those four again keeps the table exact.
  std::vector<int> deviations(mesh.allocated_vertices(), 0);
  for (VertexID v : mesh.vertices())
  {
    deviations[v.index()] = ValencyEnergy::deviation(mesh, v);
  }
  ValencyEnergy energy;
  energy.use_deviations(&deviations);
  OptimiseFlips(mesh, energy,
    [&](HalfEdgeID h)
    {
      const HalfEdgeID o = mesh.opp(h);
      for (VertexID corner :
        { mesh.vert(h), mesh.vert(o), mesh.vert(mesh.next(h)), mesh.vert(mesh.next(o)) })
      {
        deviations[corner.index()] = ValencyEnergy::deviation(mesh, corner);
      }
    });
}

void relax_area_weighted(Manifold& mesh,
  float weight,
  int passes,
  const FeaturePredicate& isFeature)
{
  std::vector<double> faceArea;
  std::vector<float> vertexArea;
  std::vector<Vec3d> displacement;
  // The per-item passes run over blocks of slots on all threads; every item writes only its
  // own entry, from positions that no one changes during the pass.
  constexpr std::uint64_t BlockSize = 2048;
  auto forEachLive = [&mesh](std::uint64_t slots, const auto& isLive, const auto& work)
  {
    tessela::ParallelFor(static_cast<int>((slots + BlockSize - 1) / BlockSize), 0,
      [&](int block)
      {
        const std::uint64_t end = std::min<std::uint64_t>(slots, (block + 1) * BlockSize);
        for (std::uint64_t i = block * BlockSize; i < end; ++i)
        {
          if (isLive(i))
          {
            work(i);
          }
        }
      });
  };
  auto forEachVertex = [&](const auto& work)
  {
    forEachLive(
      mesh.allocated_vertices(), [&mesh](std::uint64_t i) { return mesh.in_use(VertexID(i)); },
      [&work](std::uint64_t i) { work(VertexID(i)); });
  };
  for (int pass = 0; pass < passes; ++pass)
  {
    // Each face's area once, rather than once for each of its corners.
    faceArea.assign(mesh.allocated_faces(), 0.0);
    forEachLive(
      mesh.allocated_faces(), [&mesh](std::uint64_t i) { return mesh.in_use(FaceID(i)); },
      [&](std::uint64_t i) { faceArea[i] = mesh.face_area(FaceID(i)); });
    vertexArea.assign(mesh.allocated_vertices(), 0.0f);
    forEachVertex(
      [&](VertexID v)
      {
        float area = 0.0f;
        mesh.circulate_vertex(v,
          [&faceArea, &area](Walker w)
          {
            if (w.face().is_valid())
            {
              area = static_cast<float>(area + faceArea[w.face().index()]);
            }
          });
        vertexArea[v.index()] = area;
      });

    // All displacements come from the positions at the start of the pass.
    displacement.assign(mesh.allocated_vertices(), Vec3d());
    forEachVertex(
      [&](VertexID v)
      {
        const Vec3d& p = mesh.pos(v);
        Vec3d move;
        if (isFeature(v))
        {
          double angleSum = 0.0;
          int featureNeighbours = 0;
          const bool onBoundary = mesh.is_boundary_vertex(v);
          mesh.circulate_vertex(v,
            [&](Walker w)
            {
              if (w.face().is_valid())
              {
                const Vec3d u = mesh.pos(w.vertex()) - p;
                const Vec3d t = mesh.pos(w.prev().opp().vertex()) - p;
                if (sqr_length(u) > 0.0 && sqr_length(t) > 0.0)
                {
                  angleSum += std::acos(std::clamp(dot(normalize(u), normalize(t)), -1.0, 1.0));
                }
              }
              // An interior edge between two boundary vertices cuts across a corner and is no
              // part of the boundary line; sliding along it would pull the boundary inwards.
              const bool chord = onBoundary && !mesh.is_boundary_edge(w.halfedge()) &&
                                 mesh.is_boundary_vertex(w.vertex());
              if (isFeature(w.vertex()) && !chord)
              {
                move += mesh.pos(w.vertex()) - p;
                ++featureNeighbours;
              }
            });
          // A feature vertex without feature neighbours has no line to slide along.
          if (featureNeighbours > 0)
          {
            const double sharpness = std::max(Pi - angleSum, 0.0);
            move *= std::exp(-FeatureCornerDamping * sharpness * sharpness) / featureNeighbours;
          }
        }
        else
        {
          double weightSum = 0.0;
          mesh.circulate_vertex(v,
            [&](Walker w)
            {
              const double area = vertexArea[w.vertex().index()];
              move += (mesh.pos(w.vertex()) - p) * area;
              weightSum += area;
            });
          // Neighbours without area (all faces degenerate) give no direction to move in.
          move = weightSum > 0.0 ? move / weightSum : Vec3d();
        }
        displacement[v.index()] = move;
      });

    for (VertexID v : mesh.vertices())
    {
      mesh.pos(v) += static_cast<double>(weight) * displacement[v.index()];
    }
  }
}

void relax_area_weighted(Manifold& mesh, float weight, int passes)
{
  relax_area_weighted(
    mesh, weight, passes, [&mesh](VertexID v) { return mesh.is_boundary_vertex(v); });
}

} // namespace HMesh
