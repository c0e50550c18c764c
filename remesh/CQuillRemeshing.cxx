#include "remesh/CQuillRemeshing.h"

#include "common/CMultiTimer.h"
#include "common/CProgressIndicator.h"
#include "common/ParallelFor.h"
#include "common/RunControl.h"
#include "remesh/Manifold.h"
#include "remesh/MeshOptimisation.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkImplicitFunction.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tessela
{

using HMesh::FaceID;
using HMesh::HalfEdgeID;
using HMesh::Manifold;
using HMesh::Vec3d;
using HMesh::VertexID;

namespace
{
constexpr double RadiansToDegrees = 57.29577951308232;
// Projection by the damped Newton-like steps: the uniform run accepts |F| below a tenth of the
// goal length and moves at most ten goal lengths; the adaptive run, whose goal varies, uses the
// mean input edge length m0 instead: |F| below m0/100, at most m0 away.
constexpr double UniformProjectionTolerance = CQuillRemeshing::DefaultProjectionTolerance;
constexpr double UniformProjectionDistance = 10.0; // goal lengths
constexpr int UniformProjectionIterations = 100;
constexpr double AdaptiveProjectionTolerance = 0.01; // mean input edge lengths
constexpr double AdaptiveProjectionDistance = 1.0;   // mean input edge lengths
constexpr int AdaptiveProjectionIterations = 1000;
// The ternary search stops at |F| below a hundredth of the goal length.
constexpr double TernaryProjectionTolerance = 0.01; // goal lengths
constexpr int TernarySearchSteps = 21;
// Beyond these the ternary search gives up (function value) or reports the point (coordinate).
constexpr double TernaryValueLimit = 1e100;
constexpr double FarCoordinate = 1e6;

// Starts the named timer and stops it when the scope ends.
class ScopedTimer
{
public:
  explicit ScopedTimer(const char* name) : Name(name) { CMultiTimer::Instance().Start(this->Name); }
  ~ScopedTimer() { CMultiTimer::Instance().Stop(this->Name); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
  std::string Name;
};

// The text and the step times of one part's remeshing iterations. A live log (a mesh of one
// part) prints as the steps go, times them on the named timers and leaves the counts to the
// worker, which prints them itself. A kept log stores everything; the logs of all parts are
// merged once every part is done (Replay), so that the text does not depend on the threads.
class IterationLog
{
public:
  explicit IterationLog(bool live) : Live(live) {}

  bool IsLive() const { return this->Live; }

  // Text printed once, however many parts ran: the iteration number, a step's tag.
  void Text(const std::string& text)
  {
    if (this->Live)
    {
      std::cout << text;
      return;
    }
    this->Events.push_back({ Kind::Text, text, {}, false, 0.0 });
  }
  // A step's counts, printed by a kept log as tag(first) or tag(first,second) summed over the
  // parts.
  void Counts(const char* tag, std::pair<int, int> counts, bool pair)
  {
    if (!this->Live)
    {
      this->Events.push_back({ Kind::Counts, tag, counts, pair, 0.0 });
    }
  }
  // A count printed as the tag and the sum, by a live log too.
  void Total(const char* tag, int count)
  {
    if (this->Live)
    {
      std::cout << tag << count;
      return;
    }
    this->Events.push_back({ Kind::Total, tag, { count, 0 }, false, 0.0 });
  }
  // What the part's worker wrote to its buffer since the last call.
  void Messages(std::ostringstream* buffer)
  {
    if (this->Live || buffer == nullptr)
    {
      return;
    }
    this->Events.push_back({ Kind::Messages, buffer->str(), {}, false, 0.0 });
    buffer->str(std::string());
  }
  void EndLine()
  {
    if (this->Live)
    {
      std::cout << std::endl;
      return;
    }
    this->Events.push_back({ Kind::EndLine, std::string(), {}, false, 0.0 });
  }

  // Times a step: on its named timer in a live log, in the log otherwise.
  class Step
  {
  public:
    Step(IterationLog& log, const char* name)
      : Log(log), Name(name), Start(std::chrono::steady_clock::now())
    {
      if (this->Log.Live)
      {
        CMultiTimer::Instance().Start(this->Name);
      }
    }
    ~Step()
    {
      if (this->Log.Live)
      {
        CMultiTimer::Instance().Stop(this->Name);
        return;
      }
      const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - this->Start).count();
      this->Log.Events.push_back({ Kind::Time, this->Name, {}, false, seconds });
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

  private:
    IterationLog& Log;
    std::string Name;
    std::chrono::steady_clock::time_point Start;
  };

  // Prints the kept logs of all parts as one run would: texts once, counts summed, messages in
  // part order. A step's time is the sum of the parts' times (the thread time spent on it).
  static void Replay(const std::vector<IterationLog>& logs)
  {
    const std::vector<Event>& first = logs.front().Events;
    for (std::size_t k = 0; k < first.size(); ++k)
    {
      const Event& event = first[k];
      long long sums[2] = { 0, 0 };
      double seconds = 0.0;
      for (const IterationLog& log : logs)
      {
        const Event& own = log.Events[k];
        sums[0] += own.Counts.first;
        sums[1] += own.Counts.second;
        seconds += own.Seconds;
        if (event.What == Kind::Messages)
        {
          std::cout << own.Text;
        }
      }
      switch (event.What)
      {
        case Kind::Text:
          std::cout << event.Text;
          break;
        case Kind::Counts:
          std::cout << event.Text << "(" << sums[0];
          if (event.Pair)
          {
            std::cout << "," << sums[1];
          }
          std::cout << ")";
          break;
        case Kind::Total:
          std::cout << event.Text << sums[0];
          break;
        case Kind::EndLine:
          std::cout << std::endl;
          break;
        case Kind::Time:
          CMultiTimer::Instance().Add(event.Text, seconds);
          break;
        case Kind::Messages:
          break;
      }
    }
  }

private:
  enum class Kind
  {
    Text,
    Counts,
    Total,
    Messages,
    EndLine,
    Time
  };
  struct Event
  {
    Kind What;
    std::string Text; // the text, tag, messages or timer name
    std::pair<int, int> Counts;
    bool Pair;
    double Seconds;
  };

  bool Live;
  std::vector<Event> Events;
};

// The direction of steepest descent of the function at x, which the projections follow
// downhill from positive values: the reported gradient, negated when it points uphill.
Vec3d Descent(vtkImplicitFunction* function, GradientDirection direction, const Vec3d& x)
{
  double point[3] = { x.x, x.y, x.z };
  double gradient[3];
  function->FunctionGradient(point, gradient);
  if (direction == GradientDirection::Downhill)
  {
    return Vec3d(gradient[0], gradient[1], gradient[2]);
  }
  return Vec3d(-gradient[0], -gradient[1], -gradient[2]);
}

double Evaluate(vtkImplicitFunction* function, const Vec3d& x)
{
  double point[3] = { x.x, x.y, x.z };
  return function->FunctionValue(point);
}

// The unit normal of face f (zero for a degenerate face). Triangles, nearly every face here,
// are computed directly from their corners; this is the direction of the kernel's face_normal
// without its per-call corner list, and it is the remesher's hottest query.
Vec3d UnitNormal(const Manifold& mesh, HMesh::FaceID f)
{
  const HalfEdgeID h = mesh.halfedge(f);
  const HalfEdgeID n = mesh.next(h);
  const HalfEdgeID nn = mesh.next(n);
  if (mesh.next(nn) != h)
  {
    return mesh.face_normal(f);
  }
  const Vec3d& a = mesh.pos(mesh.vert(h));
  const Vec3d& b = mesh.pos(mesh.vert(n));
  const Vec3d& c = mesh.pos(mesh.vert(nn));
  return HMesh::normalize(HMesh::cross(b - a, c - a));
}

// Upper bound on the steps of a walk around one vertex; beyond it the mesh is corrupted.
std::uint64_t WalkLimit(const Manifold& mesh)
{
  return mesh.no_halfedges() + 1;
}

// True when some neighbour of v lies farther than limit from m.
bool AnyNeighbourFartherThan(const Manifold& mesh, VertexID v, const Vec3d& m, double limit)
{
  bool farther = false;
  const double squaredLimit = limit * limit;
  mesh.circulate_vertex(v,
    [&](VertexID neighbour)
    {
      if (HMesh::sqr_length(mesh.pos(neighbour) - m) > squaredLimit)
      {
        farther = true;
      }
    });
  return farther;
}

// The feature neighbours of a feature vertex: how many, and the positions of the first two in
// the kernel's circulation order with the outgoing halfedges that reach them.
struct FeatureNeighbours
{
  int Count = 0;
  Vec3d Position[2];
  HalfEdgeID Edge[2];
};

FeatureNeighbours FindFeatureNeighbours(const Manifold& mesh, VertexID i)
{
  FeatureNeighbours found;
  mesh.circulate_vertex(i,
    [&](HMesh::Walker w)
    {
      if (CQuillRemeshing::IsFeatureVertex(mesh, w.vertex()))
      {
        if (found.Count < 2)
        {
          found.Position[found.Count] = mesh.pos(w.vertex());
          found.Edge[found.Count] = w.halfedge();
        }
        ++found.Count;
      }
    });
  return found;
}

// True for a boundary edge between two fixed vertices: the edges of a border that must stay as
// it is are not split.
bool IsFixedEdge(const Manifold& mesh, HalfEdgeID h)
{
  return mesh.fixed[mesh.vert(h)] != 0 && mesh.fixed[mesh.vert(mesh.opp(h))] != 0 &&
         mesh.is_boundary_edge(h);
}

// Angle in degrees at p between the directions to a and b.
double AngleAt(const Vec3d& p, const Vec3d& a, const Vec3d& b)
{
  const double cosine = HMesh::dot(HMesh::normalize(a - p), HMesh::normalize(b - p));
  return std::acos(std::max(-1.0, std::min(1.0, cosine))) * RadiansToDegrees;
}
}

CQuillRemeshing::CQuillRemeshing() = default;
CQuillRemeshing::~CQuillRemeshing() = default;

//------------------------------------------------------------------------------------------------
// Conversions

bool CQuillRemeshing::VTK2QuillFaceByFace(vtkPolyData* input, Manifold& mesh)
{
  if (input == nullptr || input->GetNumberOfPoints() == 0)
  {
    std::cerr << "VTK2QuillFaceByFace:  no points in VTK data" << std::endl;
    return false;
  }
  vtkPoints* points = input->GetPoints();
  for (vtkIdType id = 0; id < points->GetNumberOfPoints(); ++id)
  {
    double p[3];
    points->GetPoint(id, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      std::cerr << "VTK2QuillFaceByFace:  point " << id << " has a non-finite coordinate"
                << std::endl;
      return false;
    }
  }

  vtkCellArray* polygons = input->GetPolys();
  const std::uint64_t corners = static_cast<std::uint64_t>(polygons->GetNumberOfConnectivityIds());
  if (!FitsMeshKernel(corners))
  {
    std::cerr << "VTK2QuillFaceByFace:  " << polygons->GetNumberOfCells()
              << " polygons are too many for the mesh kernel" << std::endl;
    return false;
  }

  // Build into a scratch mesh so that a failure leaves the caller's mesh unchanged. Each face
  // brings its own corners, and two halfedges for each.
  Manifold built;
  built.reserve(corners, 2 * corners, static_cast<std::uint64_t>(polygons->GetNumberOfCells()));
  int visited = 0;
  int added = 0;
  vtkNew<vtkIdList> ids;
  std::vector<Vec3d> cornerPositions;
  std::vector<vtkIdType> sorted;
  for (polygons->InitTraversal(); polygons->GetNextCell(ids);)
  {
    ++visited;
    const vtkIdType n = ids->GetNumberOfIds();
    // A corner listed twice would give a face with a zero-length edge, which no manifold holds.
    sorted.assign(ids->GetPointer(0), ids->GetPointer(0) + n);
    std::sort(sorted.begin(), sorted.end());
    if (n < 3 || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    {
      continue;
    }
    cornerPositions.clear();
    for (vtkIdType k = 0; k < n; ++k)
    {
      double p[3];
      points->GetPoint(ids->GetId(k), p);
      cornerPositions.emplace_back(p[0], p[1], p[2]);
    }
    built.add_face(cornerPositions);
    ++added;
  }
  std::cout << "Added " << visited << " faces" << std::endl;
  if (added == 0)
  {
    std::cerr << "VTK2QuillFaceByFace:  no polygons with three or more corners in VTK data"
              << std::endl;
    return false;
  }

  const int unstitched = built.stitch_boundaries(StitchTolerance);
  if (unstitched > 0)
  {
    std::cout << "Constructed Quill mesh with " << unstitched << " edges that could not be stitched"
              << std::endl;
  }
  mesh = std::move(built);
  return true;
}

bool CQuillRemeshing::FitsMeshKernel(std::uint64_t corners)
{
  // Room for the surface to grow eightfold in the splits before the ids run out.
  constexpr std::uint64_t GrowthAllowance = 8;
  constexpr std::uint64_t Largest = HMesh::InvalidHalfEdgeID.index();
  return corners <= Largest / (2 * GrowthAllowance);
}

std::uint64_t CQuillRemeshing::MostTriangles()
{
  constexpr std::uint64_t Largest = HMesh::InvalidHalfEdgeID.index();
  return Largest / (3 * 2);
}

namespace
{
// Appends the live vertices (in id order) and the live triangles of mesh.
void AppendTriangles(const Manifold& mesh, vtkPoints* points, vtkCellArray* triangles)
{
  std::vector<vtkIdType> outputIndex(mesh.allocated_vertices(), -1);
  for (VertexID v : mesh.vertices())
  {
    const Vec3d& p = mesh.pos(v);
    outputIndex[v.index()] = points->InsertNextPoint(p.x, p.y, p.z);
  }
  std::vector<vtkIdType> corners;
  for (FaceID f : mesh.faces())
  {
    corners.clear();
    mesh.circulate_face(f, [&](VertexID v) { corners.push_back(outputIndex[v.index()]); });
    if (corners.size() == 3)
    {
      triangles->InsertNextCell(3, corners.data());
    }
  }
}

// Overwrites output with the triangles of the meshes, one after the other.
void MeshesToVTK(const Manifold* meshes, std::size_t count, vtkPolyData* output)
{
  std::uint64_t vertices = 0;
  std::uint64_t faces = 0;
  for (std::size_t i = 0; i < count; ++i)
  {
    vertices += meshes[i].no_vertices();
    faces += meshes[i].no_faces();
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->Allocate(static_cast<vtkIdType>(vertices));
  vtkNew<vtkCellArray> triangles;
  triangles->AllocateEstimate(static_cast<vtkIdType>(faces), 3);
  for (std::size_t i = 0; i < count; ++i)
  {
    AppendTriangles(meshes[i], points, triangles);
  }
  vtkNew<vtkPolyData> result;
  result->SetPoints(points);
  result->SetPolys(triangles);
  output->ShallowCopy(result);
}
} // namespace

void CQuillRemeshing::Quill2VTK(const Manifold& mesh, vtkPolyData* output)
{
  MeshesToVTK(&mesh, 1, output);
}

//------------------------------------------------------------------------------------------------
// Steps

double CQuillRemeshing::GoalAt(const GoalLength& goal, const Vec3d& x)
{
  if (!goal.Adaptive)
  {
    return goal.Length;
  }
  const double point[3] = { x.x, x.y, x.z };
  return this->TargetLengthAt(point);
}

int CQuillRemeshing::SplitLongEdges(Manifold& mesh, const GoalLength& goal)
{
  if (this->PrintSteps)
  {
    std::cout << "Split";
  }
  // New halfedges get ids past the snapshot and wait for the next call.
  std::vector<HalfEdgeID> snapshot;
  snapshot.reserve(mesh.no_halfedges());
  for (HalfEdgeID h : mesh.halfedges())
  {
    snapshot.push_back(h);
  }
  std::vector<char> marked(mesh.allocated_halfedges(), 0);

  int splits = 0;
  for (HalfEdgeID h : snapshot)
  {
    if (!mesh.in_use(h) || !mesh.face(h).is_valid())
    {
      continue;
    }
    const Vec3d midpoint = 0.5 * (mesh.pos(mesh.vert(h)) + mesh.pos(mesh.vert(mesh.opp(h))));
    const double limit = SplitFactor * this->GoalAt(goal, midpoint);
    if (limit > mesh.edge_length(h) || marked[h.index()] || IsFixedEdge(mesh, h))
    {
      continue;
    }
    // The twin is the same edge; it must not be split a second time from the other side.
    marked[mesh.opp(h).index()] = 1;
    ++splits;

    const VertexID v = mesh.split_edge_at_midpoint(h);
    // Both neighbours now have a fourth corner at v; cut them into triangles around their
    // centroids.
    const FaceID across = mesh.face(mesh.opp(mesh.out(v)));
    if (across.is_valid())
    {
      mesh.split_face_at_centroid(across);
    }
    const FaceID own = mesh.face(mesh.prev(mesh.out(v)));
    if (own.is_valid())
    {
      mesh.split_face_at_centroid(own);
    }
  }
  if (this->PrintSteps)
  {
    std::cout << "(" << splits << ")";
  }
  return splits;
}

std::pair<int, int> CQuillRemeshing::CollapseShortEdges(Manifold& mesh, const GoalLength& goal)
{
  if (this->PrintSteps)
  {
    std::cout << "Collapse";
  }
  int collapses = 0;
  int refusals = 0;
  // Feature flags are asked for every vertex and each of its neighbours; remember them and
  // forget only those around a collapse (only there do faces and normals change).
  constexpr signed char Unknown = -1;
  std::vector<signed char> featureCache(mesh.allocated_vertices(), Unknown);
  auto isFeature = [&](VertexID v)
  {
    signed char& cached = featureCache[v.index()];
    if (cached == Unknown)
    {
      // A fixed vertex is neither removed nor moved, so it is left alone like a feature.
      cached = (mesh.fixed[v] != 0 || IsFeatureVertex(mesh, v)) ? 1 : 0;
    }
    return cached == 1;
  };

  // Passes repeat until one collapses nothing, but the test of an edge depends only on its two
  // ends and their one-rings (positions, connectivity, feature flags, goal length) and on the
  // valence of the corners beside it. An edge whose ends have not changed since its last test
  // is therefore not tested again: its remembered outcome is replayed, refusals counted as
  // before, so the result and the printed counts are those of testing every edge every pass.
  // Times are counted in collapses: changedAt[v] is the time of the last collapse that touched
  // v's one-ring, visitedAt[v] the time of the latest walk around v (0: not walked yet).
  std::uint32_t now = 1;
  std::vector<std::uint32_t> changedAt(mesh.allocated_vertices(), 0);
  std::vector<std::uint32_t> visitedAt(mesh.allocated_vertices(), 0);
  enum Outcome : unsigned char
  {
    Passed,   // not a candidate (feature end, long edge, collapse not allowed)
    Refused,  // a candidate that would stretch a neighbouring edge too far
    Uncertain // an outcome that printed something; tested again every time
  };
  std::vector<Outcome> outcome(mesh.allocated_halfedges(), Passed);
  auto markChanged = [&](VertexID v) { changedAt[v.index()] = now; };

  bool collapsedInPass = true;
  while (collapsedInPass)
  {
    collapsedInPass = false;
    for (std::uint64_t index = 0; index < mesh.allocated_vertices(); ++index)
    {
      const VertexID i(index);
      if (!mesh.in_use(i) || isFeature(i))
      {
        continue;
      }
      const std::uint32_t lastVisit = visitedAt[index];
      const bool ringChanged = lastVisit == 0 || changedAt[index] > lastVisit;
      visitedAt[index] = now;
      const HalfEdgeID start = mesh.out(i);
      HalfEdgeID e = start;
      std::uint64_t steps = 0;
      do
      {
        const VertexID v = mesh.vert(e);
        Outcome& remembered = outcome[e.index()];
        if (!ringChanged && changedAt[v.index()] <= lastVisit && remembered != Uncertain)
        {
          refusals += remembered == Refused ? 1 : 0;
        }
        else if (isFeature(v))
        {
          remembered = Passed;
        }
        else
        {
          remembered = Passed;
          const std::uint64_t fallbacksBefore = this->TargetFallbacks;
          // g runs from v to i: collapsing it removes v and keeps i.
          const HalfEdgeID g = mesh.opp(e);
          const Vec3d midpoint = 0.5 * (mesh.pos(i) + mesh.pos(v));
          const double length = this->GoalAt(goal, midpoint);
          bool candidate = false;
          if (CollapseFactor * length > mesh.edge_length(g))
          {
            const Manifold::CollapseCheck check = mesh.check_collapse(g);
            if (check == Manifold::CollapseCheck::Corrupted)
            {
              *this->Messages << "precond_collapse failed: mesh is corrupted" << std::endl;
              remembered = Uncertain;
            }
            candidate = check == Manifold::CollapseCheck::Allowed;
          }
          if (this->TargetFallbacks != fallbacksBefore)
          {
            remembered = Uncertain;
          }
          if (candidate)
          {
            // A collapse that would stretch an edge beyond the split length only makes work
            // for the next split.
            const double splitLimit = SplitFactor * length;
            if (AnyNeighbourFartherThan(mesh, i, midpoint, splitLimit) ||
                AnyNeighbourFartherThan(mesh, v, midpoint, splitLimit))
            {
              ++refusals;
              if (remembered != Uncertain)
              {
                remembered = Refused;
              }
            }
            else
            {
              // Keep whichever end stays closer to the planes of the other end's faces.
              if (PlaneDeviation(mesh, i, mesh.pos(v)) < PlaneDeviation(mesh, v, mesh.pos(i)))
              {
                mesh.pos(i) = mesh.pos(v);
              }
              mesh.collapse(g, false);
              ++collapses;
              collapsedInPass = true;
              // i and its new one-ring have changed. The only other input of a test, the
              // valence of the corners beside an edge, changed only for the two corners of the
              // collapsed edge, both now neighbours of i; a corner left with fewer than three
              // edges sits only beside its edge to i, so its edges are re-tested anyway.
              ++now;
              featureCache[i.index()] = Unknown;
              markChanged(i);
              mesh.circulate_vertex(i,
                [&](VertexID neighbour)
                {
                  featureCache[neighbour.index()] = Unknown;
                  markChanged(neighbour);
                });
              break;
            }
          }
        }
        e = mesh.next(mesh.opp(e));
        ++steps;
      } while (e != start && e.is_valid() && steps < WalkLimit(mesh));
    }
  }
  if (this->PrintSteps)
  {
    std::cout << "(" << collapses << "," << refusals << ")";
  }
  return std::make_pair(collapses, refusals);
}

std::pair<int, int> CQuillRemeshing::CollapseShortBoundaryEdges(Manifold& mesh,
  const GoalLength& goal)
{
  if (this->PrintSteps)
  {
    std::cout << "ColBound";
  }
  int collapses = 0;
  int refusals = 0;
  for (std::uint64_t index = 0; index < mesh.allocated_vertices(); ++index)
  {
    const VertexID i(index);
    if (!mesh.in_use(i) || mesh.fixed[i] != 0 || !IsFeatureVertex(mesh, i))
    {
      continue;
    }
    const FeatureNeighbours neighbours = FindFeatureNeighbours(mesh, i);
    if (neighbours.Count != 2)
    {
      continue;
    }
    const Vec3d& p = mesh.pos(i);
    const double angle = AngleAt(p, neighbours.Position[0], neighbours.Position[1]);
    const double length = this->GoalAt(goal, p);
    const bool spanFits =
      HMesh::length(neighbours.Position[0] - neighbours.Position[1]) <= SplitFactor * length;
    const bool straight = angle > StraightFeatureAngle;
    // Merge i into its nearer feature neighbour, along the feature line: the survivor keeps its
    // place on the line. (Collapsing an arbitrary edge of i could pull an interior vertex onto
    // the boundary and dent it by up to a goal length.)
    const HalfEdgeID edge =
      mesh.edge_length(neighbours.Edge[0]) <= mesh.edge_length(neighbours.Edge[1])
        ? neighbours.Edge[0]
        : neighbours.Edge[1];
    const bool collapsible = spanFits && straight &&
                             CollapseFactor * length > mesh.edge_length(edge) &&
                             mesh.precond_collapse(edge);
    if (collapsible)
    {
      mesh.collapse(edge, false);
      ++collapses;
    }
    else if (!spanFits || (goal.Adaptive && straight))
    {
      // The uniform form counts only spans too long to close; the adaptive form counts every
      // straight vertex it could not collapse as well.
      ++refusals;
    }
  }
  if (this->PrintSteps)
  {
    std::cout << "(" << collapses << "," << refusals << ")";
  }
  return std::make_pair(collapses, refusals);
}

int CQuillRemeshing::BoundarySmoothing(Manifold& mesh)
{
  if (this->PrintSteps)
  {
    std::cout << "BoundSmooth";
  }
  std::vector<std::pair<VertexID, Vec3d>> moves;
  for (VertexID i : mesh.vertices())
  {
    if (mesh.fixed[i] != 0 || !IsFeatureVertex(mesh, i))
    {
      continue;
    }
    const FeatureNeighbours neighbours = FindFeatureNeighbours(mesh, i);
    if (neighbours.Count == 2 &&
        AngleAt(mesh.pos(i), neighbours.Position[0], neighbours.Position[1]) > StraightFeatureAngle)
    {
      moves.emplace_back(i, 0.5 * (neighbours.Position[0] + neighbours.Position[1]));
    }
  }
  for (const auto& move : moves)
  {
    mesh.pos(move.first) = move.second;
  }
  if (this->PrintSteps)
  {
    std::cout << "(" << moves.size() << ")";
  }
  return static_cast<int>(moves.size());
}

//------------------------------------------------------------------------------------------------
// Supporting operations

bool CQuillRemeshing::IsFeatureVertex(const Manifold& mesh, VertexID v)
{
  // In the circulation h -> opp(prev(h)) the face across the next halfedge is the face of the
  // current one, so each face normal is computed once and compared with its successor's.
  const HalfEdgeID start = mesh.out(v);
  if (!start.is_valid())
  {
    return false;
  }
  Vec3d firstNormal;
  Vec3d previousNormal;
  HalfEdgeID h = start;
  std::uint64_t steps = 0;
  do
  {
    const FaceID left = mesh.face(h);
    if (!left.is_valid() || !mesh.face(mesh.opp(h)).is_valid())
    {
      return true;
    }
    const Vec3d normal = UnitNormal(mesh, left);
    if (steps == 0)
    {
      firstNormal = normal;
    }
    else if (HMesh::dot(normal, previousNormal) < CreaseNormalDot)
    {
      return true;
    }
    previousNormal = normal;
    h = mesh.opp(mesh.prev(h));
    ++steps;
  } while (h != start && h.is_valid() && steps < WalkLimit(mesh));
  // The last face meets the first one across out(v).
  return steps > 1 && HMesh::dot(firstNormal, previousNormal) < CreaseNormalDot;
}

double CQuillRemeshing::PlaneDeviation(const Manifold& mesh, VertexID v, const Vec3d& x)
{
  double sum = 0.0;
  const Vec3d offset = x - mesh.pos(v);
  mesh.circulate_vertex(v,
    [&](HMesh::Walker w)
    {
      if (w.face().is_valid())
      {
        const double distance = HMesh::dot(UnitNormal(mesh, w.face()), offset);
        sum += distance * distance;
      }
    });
  return static_cast<float>(sum);
}

bool CQuillRemeshing::SetTargetData(vtkPolyData* target)
{
  vtkDataArray* scalars = target != nullptr ? target->GetPointData()->GetScalars() : nullptr;
  if (scalars == nullptr || scalars->GetDataType() != VTK_DOUBLE ||
      scalars->GetNumberOfComponents() != 1 || target->GetNumberOfPoints() == 0 ||
      scalars->GetNumberOfTuples() != target->GetNumberOfPoints())
  {
    std::cerr << "No scalars to use for target length" << std::endl;
    return false;
  }
  this->TargetScalars = scalars;
  this->TargetLocator = vtkSmartPointer<vtkStaticPointLocator>::New();
  this->TargetLocator->SetDataSet(target);
  this->TargetLocator->BuildLocator();
  return true;
}

void CQuillRemeshing::ReleaseTargetData()
{
  this->TargetLocator = nullptr;
  this->TargetScalars = nullptr;
}

double CQuillRemeshing::TargetLengthAt(const double x[3])
{
  constexpr double Fallback = 1.0; // input length units
  if (this->TargetLocator == nullptr)
  {
    ++this->TargetFallbacks;
    std::cerr << "TargetLengthAt: no target data set, using " << Fallback << std::endl;
    return Fallback;
  }
  const vtkIdType nearest = this->TargetLocator->FindClosestPoint(x);
  const double value = nearest >= 0 ? this->TargetScalars->GetTuple1(nearest) : 0.0;
  // Zero, negative or NaN lengths would make every edge "long" and split it forever.
  if (!(value > 0.0))
  {
    ++this->TargetFallbacks;
    std::cerr << "Target value of 0 found on target mesh - can not remesh to 0 length. Setting "
                 "it to 1!!!!!!"
              << std::endl;
    return Fallback;
  }
  return value;
}

bool CQuillRemeshing::ProjectPointToZeroLevel(vtkImplicitFunction* function,
  GradientDirection gradient,
  const double p[3],
  double tolerance,
  double maxDistance,
  double valueLimit,
  int maxIterations,
  double q[3])
{
  const Vec3d start(p[0], p[1], p[2]);
  Vec3d current = start;
  double value = Evaluate(function, current);
  double previousAbs = std::abs(value);
  q[0] = p[0];
  q[1] = p[1];
  q[2] = p[2];
  // Written so that a NaN value fails too.
  if (!(previousAbs <= valueLimit))
  {
    return false;
  }
  if (previousAbs <= tolerance)
  {
    return true;
  }

  Vec3d direction = HMesh::normalize(Descent(function, gradient, current));
  Vec3d best = current;
  double bestAbs = previousAbs;
  int stalled = 0;
  int iterations = 0;
  for (;;)
  {
    // Half a Newton step for a unit-gradient (distance) function: it cannot overshoot a
    // slightly curved level set.
    current += 0.5 * value * direction;
    value = Evaluate(function, current);
    const double currentAbs = std::abs(value);
    if (!(currentAbs <= 2.0 * previousAbs) || !(currentAbs <= ProjectionValueLimit))
    {
      return false;
    }
    if (currentAbs < bestAbs)
    {
      bestAbs = currentAbs;
      best = current;
      stalled = 0;
    }
    else
    {
      if (stalled > maxIterations / 2)
      {
        break;
      }
      ++stalled;
    }
    direction = HMesh::normalize(Descent(function, gradient, current));
    if (++iterations > maxIterations)
    {
      break;
    }
    if (currentAbs > tolerance)
    {
      previousAbs = currentAbs;
      continue;
    }
    q[0] = current.x;
    q[1] = current.y;
    q[2] = current.z;
    return HMesh::sqr_length(start - current) <= maxDistance * maxDistance;
  }
  q[0] = best.x;
  q[1] = best.y;
  q[2] = best.z;
  return true;
}

bool CQuillRemeshing::ProjectPointByTernarySearch(vtkImplicitFunction* function,
  GradientDirection gradient,
  const double p[3],
  double tolerance,
  double q[3])
{
  const Vec3d start(p[0], p[1], p[2]);
  const Vec3d direction = Descent(function, gradient, start);
  const double value = Evaluate(function, start);
  q[0] = p[0];
  q[1] = p[1];
  q[2] = p[2];
  if ((direction.x == 0.0 && direction.y == 0.0 && direction.z == 0.0) ||
      !(std::abs(value) <= TernaryValueLimit))
  {
    return false;
  }

  // The zero lies at t = F/|grad F|^2 for a locally linear function; [0, 3F] brackets it for
  // any gradient length up to about sqrt(3) and keeps the sign of the step right on both sides.
  double low = 0.0;
  double high = 3.0 * value;
  double bestT = 0.0;
  for (int step = 0; step < TernarySearchSteps; ++step)
  {
    const double t1 = low + (high - low) / 3.0;
    const double t2 = low + 2.0 * (high - low) / 3.0;
    // The absolute value makes this a search for the zero on signed fields as well; on an
    // unsigned field it changes nothing.
    const double f1 = std::abs(Evaluate(function, start + t1 * direction));
    const double f2 = std::abs(Evaluate(function, start + t2 * direction));
    if (f1 > f2)
    {
      low = t1;
      bestT = t2;
    }
    else
    {
      high = t2;
      bestT = t1;
    }
    if (std::min(f1, f2) <= tolerance)
    {
      break;
    }
  }

  const Vec3d result = start + bestT * direction;
  q[0] = result.x;
  q[1] = result.y;
  q[2] = result.z;
  if (std::abs(result.x) > FarCoordinate || std::abs(result.y) > FarCoordinate ||
      std::abs(result.z) > FarCoordinate)
  {
    std::cout << "Point p(" << p[0] << ", " << p[1] << ", " << p[2] << ")" << std::endl;
    std::cout << "Closest Point cp(" << result.x << ", " << result.y << ", " << result.z << ")"
              << std::endl;
  }
  return true;
}

int CQuillRemeshing::VisualiseBadFaceNormals(const Manifold& mesh)
{
  int folded = 0;
  for (HalfEdgeID h : mesh.halfedges())
  {
    const FaceID left = mesh.face(h);
    const FaceID right = mesh.face(mesh.opp(h));
    if (left.is_valid() && right.is_valid() &&
        HMesh::dot(UnitNormal(mesh, left), UnitNormal(mesh, right)) <= FoldedNormalDot)
    {
      ++folded;
    }
  }
  return folded;
}

void CQuillRemeshing::ProjectToSurface(Manifold& mesh,
  vtkImplicitFunction* function,
  GradientDirection gradient,
  ProjectionKind kind,
  double length,
  bool announce,
  double uniformTolerance)
{
  if (announce)
  {
    std::cout << (kind == ProjectionKind::TernarySearch ? "ProjBisection" : "ProjSurf");
  }
  for (VertexID v : mesh.vertices())
  {
    if (mesh.fixed[v] != 0)
    {
      continue;
    }
    Vec3d& position = mesh.pos(v);
    const double p[3] = { position.x, position.y, position.z };
    double q[3];
    bool projected = false;
    switch (kind)
    {
      case ProjectionKind::ZeroLevel:
        projected = ProjectPointToZeroLevel(function, gradient, p, uniformTolerance * length,
          UniformProjectionDistance * length, ProjectionValueLimit, UniformProjectionIterations, q);
        break;
      case ProjectionKind::ZeroLevelFine:
        projected = ProjectPointToZeroLevel(function, gradient, p,
          AdaptiveProjectionTolerance * length, AdaptiveProjectionDistance * length,
          ProjectionValueLimit, AdaptiveProjectionIterations, q);
        break;
      case ProjectionKind::TernarySearch:
        projected = ProjectPointByTernarySearch(
          function, gradient, p, TernaryProjectionTolerance * length, q);
        break;
    }
    if (projected)
    {
      position = Vec3d(q[0], q[1], q[2]);
    }
  }
}

bool CQuillRemeshing::CheckArguments(vtkImplicitFunction* function, vtkPolyData* output)
{
  if (function == nullptr)
  {
    std::cerr << "CQuillRemeshing: no implicit function to project onto" << std::endl;
    return false;
  }
  if (output == nullptr)
  {
    std::cerr << "CQuillRemeshing: no output surface given" << std::endl;
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------------------------
// Entry points

namespace
{
// Reports the converted mesh's validity; remeshing goes on either way, since the local
// operations keep whatever is sound. Returns the validity.
bool ReportValidity(const Manifold& mesh)
{
  if (!mesh.is_valid())
  {
    std::cout << "Quill claims that mesh is not valid" << std::endl;
    std::cout << "Still trying to remesh" << std::endl;
    return false;
  }
  return true;
}

// The positions of the fixed vertices, to put back after a step that moves every vertex.
std::vector<std::pair<VertexID, Vec3d>> FixedPositions(const Manifold& mesh)
{
  std::vector<std::pair<VertexID, Vec3d>> fixedPositions;
  if (mesh.fixed.size() == 0)
  {
    return fixedPositions;
  }
  for (VertexID v : mesh.vertices())
  {
    if (mesh.fixed[v] != 0)
    {
      fixedPositions.emplace_back(v, mesh.pos(v));
    }
  }
  return fixedPositions;
}

struct RestoreOnExit
{
  Manifold& Mesh;
  const std::vector<std::pair<VertexID, Vec3d>>& Positions;
  ~RestoreOnExit()
  {
    for (const auto& fixedPosition : this->Positions)
    {
      this->Mesh.pos(fixedPosition.first) = fixedPosition.second;
    }
  }
};

vtkSmartPointer<vtkImplicitFunction> CopyVolumeForThread(vtkImplicitFunction* function)
{
  auto* volume = vtkImplicitVolume::SafeDownCast(function);
  if (volume == nullptr || volume->GetTransform() != nullptr ||
      volume->GetClassName() != std::string("vtkImplicitVolume"))
  {
    return nullptr;
  }
  auto copy = vtkSmartPointer<vtkImplicitVolume>::New();
  copy->SetVolume(volume->GetVolume());
  copy->SetOutValue(volume->GetOutValue());
  copy->SetOutGradient(volume->GetOutGradient());
  return copy;
}

// Flag bits of Manifold::fixed: kept by the caller for the whole run, or only for the cells'
// remeshing (a border between two cells).
constexpr unsigned char CallerFixed = 1;
constexpr unsigned char CellBorder = 2;

// The faces of mesh with the given label, as a mesh of their own: each face copied with its
// corners, coincident corners stitched together again, then compacted. A corner's flags come
// from flags (indexed by the vertex ids of mesh).
Manifold ExtractFaces(const Manifold& mesh,
  const std::vector<int>& labelOfFace,
  int label,
  const std::vector<unsigned char>& flags)
{
  Manifold piece;
  std::vector<Vec3d> corners;
  std::vector<unsigned char> cornerFlags;
  for (FaceID f : mesh.faces())
  {
    if (labelOfFace[f.index()] != label)
    {
      continue;
    }
    corners.clear();
    cornerFlags.clear();
    mesh.circulate_face(f,
      [&](VertexID v)
      {
        corners.push_back(mesh.pos(v));
        cornerFlags.push_back(flags[v.index()]);
      });
    // add_face numbers the new corners in order after the existing vertices.
    const std::uint64_t first = piece.allocated_vertices();
    piece.add_face(corners);
    for (std::size_t k = 0; k < cornerFlags.size(); ++k)
    {
      if (cornerFlags[k] != 0)
      {
        piece.fixed[VertexID(first + k)] = cornerFlags[k];
      }
    }
  }
  piece.stitch_boundaries(CQuillRemeshing::StitchTolerance);
  piece.cleanup();
  return piece;
}

// The pieces as one mesh: appended in order and glued where their boundaries coincide (the
// fixed borders between them), then compacted.
Manifold MergePieces(std::vector<Manifold>& pieces)
{
  Manifold merged;
  for (Manifold& piece : pieces)
  {
    merged.append(piece);
    piece = Manifold();
  }
  merged.stitch_boundaries(CQuillRemeshing::StitchTolerance);
  merged.cleanup();
  return merged;
}

// Cells of about facesPerCell faces: the face centroids are halved at the median along the
// longest side of their box until no cell has more than facesPerCell. Ties are ordered by face
// id, so the cells depend only on the mesh. Returns the number of cells.
int PartitionIntoCells(const Manifold& mesh,
  std::uint64_t facesPerCell,
  std::vector<int>& cellOfFace)
{
  struct Item
  {
    double Centre[3];
    std::uint64_t Face;
  };
  std::vector<Item> items;
  items.reserve(mesh.no_faces());
  for (FaceID f : mesh.faces())
  {
    Vec3d sum(0.0, 0.0, 0.0);
    int n = 0;
    mesh.circulate_face(f,
      [&](VertexID v)
      {
        sum = sum + mesh.pos(v);
        ++n;
      });
    const Vec3d centre = (1.0 / std::max(n, 1)) * sum;
    items.push_back({ { centre.x, centre.y, centre.z }, f.index() });
  }
  cellOfFace.assign(mesh.allocated_faces(), -1);
  int cells = 0;
  const std::function<void(std::size_t, std::size_t)> split = [&](
                                                                std::size_t begin, std::size_t end)
  {
    if (end - begin <= facesPerCell)
    {
      for (std::size_t i = begin; i < end; ++i)
      {
        cellOfFace[items[i].Face] = cells;
      }
      ++cells;
      return;
    }
    double low[3] = { items[begin].Centre[0], items[begin].Centre[1], items[begin].Centre[2] };
    double high[3] = { low[0], low[1], low[2] };
    for (std::size_t i = begin; i < end; ++i)
    {
      for (int axis = 0; axis < 3; ++axis)
      {
        low[axis] = std::min(low[axis], items[i].Centre[axis]);
        high[axis] = std::max(high[axis], items[i].Centre[axis]);
      }
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
    {
      if (high[a] - low[a] > high[axis] - low[axis])
      {
        axis = a;
      }
    }
    const std::size_t middle = begin + (end - begin) / 2;
    std::nth_element(items.begin() + begin, items.begin() + middle, items.begin() + end,
      [axis](const Item& a, const Item& b)
      {
        return a.Centre[axis] < b.Centre[axis] ||
               (a.Centre[axis] == b.Centre[axis] && a.Face < b.Face);
      });
    split(begin, middle);
    split(middle, end);
  };
  split(0, items.size());
  return cells;
}

// Splits a remeshed cell into its interior and its seam band: the faces with a corner fewer than
// rings edges away from the cell's border. The band's corners that it shares with the interior
// are fixed in the band (CellBorder); the cell's own border is free there.
void SplitOffSeamBand(const Manifold& cell, int rings, Manifold& interior, Manifold& band)
{
  constexpr int Unreached = std::numeric_limits<int>::max();
  std::vector<int> ring(cell.allocated_vertices(), Unreached);
  std::vector<VertexID> front;
  for (VertexID v : cell.vertices())
  {
    if ((cell.fixed[v] & CellBorder) != 0)
    {
      ring[v.index()] = 0;
      front.push_back(v);
    }
  }
  for (int r = 1; r < rings && !front.empty(); ++r)
  {
    std::vector<VertexID> next;
    for (VertexID v : front)
    {
      cell.circulate_vertex(v,
        [&](VertexID w)
        {
          if (ring[w.index()] == Unreached)
          {
            ring[w.index()] = r;
            next.push_back(w);
          }
        });
    }
    front.swap(next);
  }
  constexpr int InteriorLabel = 0;
  constexpr int BandLabel = 1;
  std::vector<int> labelOfFace(cell.allocated_faces(), InteriorLabel);
  std::vector<unsigned char> touchesInterior(cell.allocated_vertices(), 0);
  for (FaceID f : cell.faces())
  {
    bool inBand = false;
    cell.circulate_face(f, [&](VertexID v) { inBand = inBand || ring[v.index()] < rings; });
    if (inBand)
    {
      labelOfFace[f.index()] = BandLabel;
    }
    else
    {
      cell.circulate_face(f, [&](VertexID v) { touchesInterior[v.index()] = 1; });
    }
  }
  std::vector<unsigned char> interiorFlags(cell.allocated_vertices(), 0);
  std::vector<unsigned char> bandFlags(cell.allocated_vertices(), 0);
  for (VertexID v : cell.vertices())
  {
    const unsigned char kept = cell.fixed[v] & CallerFixed;
    interiorFlags[v.index()] = kept;
    bandFlags[v.index()] = kept | (touchesInterior[v.index()] != 0 ? CellBorder : 0);
  }
  interior = ExtractFaces(cell, labelOfFace, InteriorLabel, interiorFlags);
  band = ExtractFaces(cell, labelOfFace, BandLabel, bandFlags);
}

// Clears the given bits of every vertex's fixed flags.
void ClearFixedBits(Manifold& mesh, unsigned char bits)
{
  for (VertexID v : mesh.vertices())
  {
    if (mesh.fixed[v] != 0)
    {
      mesh.fixed[v] &= static_cast<unsigned char>(~bits);
    }
  }
}

// The connected parts of a valid mesh, each as a mesh of its own, or the mesh itself as the
// only part. No step of the remesher reaches from one part into another (every operation works
// on an edge, a face or a vertex's one-ring), so the parts can be remeshed side by side. A mesh
// that is not valid stays whole: its records may link items that no walk would join.
std::vector<Manifold> SplitIntoParts(Manifold& mesh, bool valid)
{
  std::vector<Manifold> parts;
  std::vector<int> partOfVertex;
  const int count = valid ? mesh.label_parts(partOfVertex) : 1;
  if (count <= 1)
  {
    parts.push_back(std::move(mesh));
  }
  else
  {
    parts = mesh.split_parts(partOfVertex, count);
  }
  mesh = Manifold();
  return parts;
}

// A goal length that is not a positive finite number would split every edge in every
// iteration (or none at all); refuse it.
bool CheckGoalLength(double length)
{
  if (!(length > 0.0) || !std::isfinite(length))
  {
    std::cerr << "CQuillRemeshing: the goal edge length must be a positive number, got " << length
              << std::endl;
    return false;
  }
  return true;
}

// The mean edge length of the converted input, printed, under its timer.
double AverageEdgeLength(const Manifold& mesh, bool announce)
{
  ScopedTimer timer("Computing average length");
  if (announce)
  {
    std::cout << "Computing average length" << std::endl;
  }
  const double mean = static_cast<double>(mesh.mean_edge_length());
  std::cout << "Average edge length: " << mean << std::endl;
  return mean;
}
}

void CQuillRemeshing::FinishRun(std::vector<HMesh::Manifold>& parts, vtkPolyData* output)
{
  if (parts.size() == 1)
  {
    this->FinishRun(parts.front(), output);
    return;
  }
  {
    ScopedTimer timer("mesh.cleanup");
    ParallelFor(static_cast<int>(parts.size()), 0, [&](int p) { parts[p].cleanup(); });
  }
  {
    // The mean over all halfedges of all parts.
    ScopedTimer timer("Computing average length");
    double sum = 0.0;
    std::uint64_t halfedges = 0;
    for (const Manifold& part : parts)
    {
      sum +=
        static_cast<double>(part.mean_edge_length()) * static_cast<double>(part.no_halfedges());
      halfedges += part.no_halfedges();
    }
    std::cout << "Average edge length: "
              << (halfedges > 0 ? sum / static_cast<double>(halfedges) : 0.0) << std::endl;
  }
  {
    ScopedTimer timer("VisualiseBadFaceNormals");
    int folded = 0;
    for (const Manifold& part : parts)
    {
      folded += VisualiseBadFaceNormals(part);
    }
    std::cout << "Number of bad normals " << folded << std::endl;
  }
  ScopedTimer timer("Quill2VTK");
  MeshesToVTK(parts.data(), parts.size(), output);
}

void CQuillRemeshing::FinishRun(HMesh::Manifold& mesh, vtkPolyData* output)
{
  {
    ScopedTimer timer("mesh.cleanup");
    mesh.cleanup();
  }
  AverageEdgeLength(mesh, false);
  {
    ScopedTimer timer("VisualiseBadFaceNormals");
    std::cout << "Number of bad normals " << VisualiseBadFaceNormals(mesh) << std::endl;
  }
  ScopedTimer timer("Quill2VTK");
  this->Quill2VTK(mesh, output);
}

// The entry points' schedules. Columns: goal from the target data, projection, projection at the
// start of each iteration, first iteration with valence flips, features guiding the relaxation,
// fold count after each iteration, boundary fixed; then the goal, which each call fills in.
// clang-format off
const CQuillRemeshing::Schedule CQuillRemeshing::UniformSchedule = {
  false, ProjectionKind::ZeroLevel, false, 0, false, false, false, -1.0, 1.0, nullptr };
// The ternary search brings every vertex back before the steps move it; boundaries and creases
// slide only along their feature lines in the relaxation.
const CQuillRemeshing::Schedule CQuillRemeshing::BisectionSchedule = {
  false, ProjectionKind::TernarySearch, true, 0, true, false, false, -1.0, 1.0, nullptr };
// Valence flips early on would fight the changing edge lengths; they settle the last rounds.
const CQuillRemeshing::Schedule CQuillRemeshing::AdaptiveSchedule = {
  true, ProjectionKind::ZeroLevelFine, false, AdaptiveFirstValenceIteration, false, true, false,
  -1.0, 1.0, nullptr };
// clang-format on

bool CQuillRemeshing::Run(const Schedule& schedule,
  vtkImplicitFunction* function,
  GradientDirection gradient,
  vtkPolyData* input,
  vtkPolyData* output)
{
  vtkPolyData* target = schedule.Target;
  if (!CheckArguments(function, output))
  {
    return false;
  }
  // The target is checked before anything is converted.
  vtkDataArray* scalars =
    schedule.Adaptive && target != nullptr ? target->GetPointData()->GetScalars() : nullptr;
  if (schedule.Adaptive && (scalars == nullptr || scalars->GetDataType() != VTK_DOUBLE))
  {
    std::cerr << "No scalars to use for target length" << std::endl;
    return false;
  }
  ScopedTimer remeshTimer("Remesh");
  Manifold mesh;
  {
    ScopedTimer timer("VTK2QuillFaceByFace");
    std::cout << "VTK2QuillFaceByFace" << std::endl;
    if (!this->VTK2QuillFaceByFace(input, mesh))
    {
      return false;
    }
  }
  const bool valid = ReportValidity(mesh);

  // The uniform goal, and the length that scales the projection: the goal itself, or for the
  // adaptive form, whose goal varies, the mean input edge length.
  double goalLength = 0.0;
  double projectionLength = 0.0;
  if (schedule.Adaptive)
  {
    projectionLength = AverageEdgeLength(mesh, true);
  }
  else
  {
    const double targetLength =
      schedule.TargetLength <= 0.0 ? AverageEdgeLength(mesh, true) : schedule.TargetLength;
    goalLength = targetLength * schedule.Factor;
    projectionLength = goalLength;
  }
  if (!CheckGoalLength(projectionLength) || (schedule.Adaptive && !this->SetTargetData(target)))
  {
    return false;
  }
  const GoalLength goal{ goalLength, schedule.Adaptive };

  // Separate parts of the surface (objects of a scene, islands of a noisy scan) are remeshed
  // side by side, each through all iterations on one thread, the largest parts first. A single
  // part is remeshed by this object itself, exactly as a whole mesh, and prints as it goes.
  // Several parts get one worker each, which keeps its counts and messages to itself; once all
  // parts are done, their texts are printed as one run's, with the counts summed and the
  // messages in the order of the parts, so the text and the result do not depend on the number
  // of threads. The implicit function keeps scratch state of its own, so the projections take
  // turns; the adaptive goal is looked up in one shared locator and counts its fallbacks, so the
  // adaptive form remeshes its parts one after the other.
  if (schedule.FixBoundary)
  {
    for (VertexID v : mesh.vertices())
    {
      if (mesh.is_boundary_vertex(v))
      {
        mesh.fixed[v] = CallerFixed;
      }
    }
  }
  // A large surface is cut into cells that are remeshed side by side with fixed borders (see
  // RemeshInCells below). The adaptive goal is looked up in one shared locator, so that form
  // stays on one thread.
  const bool inCells = !schedule.Adaptive && valid && mesh.no_faces() > this->FacesPerCell;
  std::vector<Manifold> parts = inCells ? std::vector<Manifold>() : SplitIntoParts(mesh, valid);
  const int partCount = static_cast<int>(parts.size());
  const bool several = partCount > 1;
  std::vector<std::unique_ptr<CQuillRemeshing>> workers;
  std::vector<std::ostringstream> messages(several ? parts.size() : 0);
  if (several)
  {
    for (int p = 0; p < partCount; ++p)
    {
      auto worker = std::make_unique<CQuillRemeshing>();
      worker->PrintSteps = false;
      worker->Messages = &messages[p];
      worker->TargetLocator = this->TargetLocator;
      worker->TargetScalars = this->TargetScalars;
      workers.push_back(std::move(worker));
    }
  }
  std::mutex functionInUse;
  // Several parts print nothing until all are done, so a progress line shows how far they are,
  // counting each part's iterations by its number of faces.
  std::unique_ptr<CProgressIndicator> progress;
  std::mutex progressInUse;
  long progressDone = 0;
  const auto iterationDone = [&](long faces)
  {
    if (progress)
    {
      const std::lock_guard<std::mutex> turn(progressInUse);
      progressDone += faces;
      progress->Update(progressDone);
    }
  };

  // One part through every iteration, its text and step times going to its log.
  // ownFunction: a copy of the function for this part alone, or null to take turns with the
  // other parts on the shared one.
  const auto remeshPart = [&](Manifold& part, CQuillRemeshing& worker, std::ostringstream* buffer,
                            IterationLog& log, vtkImplicitFunction* ownFunction)
  {
    using Step = IterationLog::Step;
    const long faces = static_cast<long>(part.no_faces());
    const auto project = [&](double uniformTolerance)
    {
      // Waiting for the turn is not part of the step's time.
      std::unique_lock<std::mutex> turn(functionInUse, std::defer_lock);
      if (ownFunction == nullptr)
      {
        turn.lock();
      }
      Step step(log, "ProjectToSurface");
      if (!log.IsLive())
      {
        log.Text(
          schedule.Projection == ProjectionKind::TernarySearch ? "ProjBisection" : "ProjSurf");
      }
      ProjectToSurface(part, ownFunction != nullptr ? ownFunction : function, gradient,
        schedule.Projection, projectionLength, log.IsLive(), uniformTolerance);
    };
    for (int iteration = 0; iteration < NumberOfIterations; ++iteration)
    {
      ReportRunProgress("Remeshing", static_cast<double>(iteration) / NumberOfIterations);
      log.Text("It#" + std::to_string(iteration) + " ");
      {
        Step step(log, "mesh.cleanup");
        part.cleanup();
        log.Messages(buffer);
      }
      if (schedule.ProjectFirst)
      {
        project(UniformProjectionTolerance);
      }
      {
        Step step(log, "SplitLongEdgesReengineered");
        const int splits = worker.SplitLongEdges(part, goal);
        log.Messages(buffer);
        log.Counts("Split", { splits, 0 }, false);
      }
      {
        Step step(log, "CollapseShortEdges");
        const std::pair<int, int> collapses = worker.CollapseShortEdges(part, goal);
        log.Messages(buffer);
        log.Counts("Collapse", collapses, true);
      }
      {
        Step step(log, "CollapseShortBoundaryEdges");
        const std::pair<int, int> collapses = worker.CollapseShortBoundaryEdges(part, goal);
        log.Messages(buffer);
        log.Counts("ColBound", collapses, true);
      }
      if (iteration >= schedule.FirstValenceIteration)
      {
        Step step(log, "EqualizeValences");
        log.Text("EqVal");
        HMesh::equalise_valences(part);
        log.Messages(buffer);
      }
      {
        Step step(log, "TangentialRelaxation");
        // The relaxation moves every vertex; the fixed ones are put back.
        const std::vector<std::pair<VertexID, Vec3d>> fixedPositions = FixedPositions(part);
        RestoreOnExit restore{ part, fixedPositions };
        if (schedule.FeaturesGuideRelaxation)
        {
          const HMesh::FeaturePredicate isFeature = [&part](VertexID v)
          { return IsFeatureVertex(part, v); };
          HMesh::relax_area_weighted(part, RelaxationWeight, RelaxationPasses, isFeature);
        }
        else
        {
          log.Text("TangRelax.");
          HMesh::relax_area_weighted(part, RelaxationWeight, RelaxationPasses);
        }
      }
      {
        Step step(log, "BoundarySmoothing");
        const int smoothed = worker.BoundarySmoothing(part);
        log.Messages(buffer);
        log.Counts("BoundSmooth", { smoothed, 0 }, false);
      }
      {
        Step step(log, "MaximiseMinAngle");
        log.Text("MaxMinAngle");
        HMesh::maximise_min_angle(part, MinAngleFlipThreshold);
        log.Messages(buffer);
      }
      if (!schedule.ProjectFirst)
      {
        const bool finer = iteration == NumberOfIterations - 1 &&
                           this->ClosingProjectionTolerance < UniformProjectionTolerance;
        project(finer ? this->ClosingProjectionTolerance : UniformProjectionTolerance);
        if (finer)
        {
          // The finer closing projection moves vertices farther than the earlier ones did;
          // flips (which move none) take back the angles that cost.
          Step step(log, "MaximiseMinAngle");
          HMesh::maximise_min_angle(part, MinAngleFlipThreshold);
          log.Messages(buffer);
        }
      }
      if (schedule.ReportFoldsEachIteration)
      {
        log.Total("BadNorms ", VisualiseBadFaceNormals(part));
      }
      log.EndLine();
      iterationDone(faces);
    }
    log.EndLine();
  };

  if (inCells)
  {
    // Cells of a fixed number of faces (whatever the number of threads), each remeshed through
    // every iteration on one thread with its borders to the other cells fixed, so that the
    // cells fit together again exactly. The fixed borders are raw edges with remeshed cells on
    // both sides; a band a few rings wide around them is then remeshed once more as one mesh,
    // with its borders to the cells' interiors fixed, so that no seam remains. Every cell and
    // the band keep their item order, and the pieces are joined in cell order: the result does
    // not depend on the number of threads. Each cell projects with its own copy of a volume
    // function; other functions are taken in turns.
    std::vector<int> cellOfFace;
    const int cellCount = PartitionIntoCells(mesh, this->FacesPerCell, cellOfFace);
    std::vector<unsigned char> flags(mesh.allocated_vertices(), 0);
    std::vector<int> firstCell(mesh.allocated_vertices(), -1);
    for (FaceID f : mesh.faces())
    {
      const int cell = cellOfFace[f.index()];
      mesh.circulate_face(f,
        [&](VertexID v)
        {
          int& seen = firstCell[v.index()];
          if (seen < 0)
          {
            seen = cell;
          }
          else if (seen != cell)
          {
            flags[v.index()] |= CellBorder;
          }
        });
    }
    for (VertexID v : mesh.vertices())
    {
      flags[v.index()] |= mesh.fixed[v] & CallerFixed;
    }
    std::cout << "Remeshing " << mesh.no_faces() << " faces in " << cellCount
              << " cells with fixed borders" << std::endl;
    std::vector<Manifold> cells(static_cast<std::size_t>(cellCount));
    {
      ScopedTimer timer("Cutting into cells");
      ParallelFor(
        cellCount, 0, [&](int c) { cells[c] = ExtractFaces(mesh, cellOfFace, c, flags); });
      mesh = Manifold();
    }
    std::vector<std::unique_ptr<CQuillRemeshing>> cellWorkers;
    std::vector<std::ostringstream> cellMessages(cells.size());
    std::vector<vtkSmartPointer<vtkImplicitFunction>> functions(cells.size());
    for (int c = 0; c < cellCount; ++c)
    {
      auto worker = std::make_unique<CQuillRemeshing>();
      worker->PrintSteps = false;
      worker->Messages = &cellMessages[c];
      cellWorkers.push_back(std::move(worker));
      functions[c] = CopyVolumeForThread(function);
    }
    std::vector<IterationLog> logs(cells.size(), IterationLog(false));
    ParallelFor(cellCount, 0,
      [&](int c)
      { remeshPart(cells[c], *cellWorkers[c], &cellMessages[c], logs[c], functions[c]); });
    IterationLog::Replay(logs);

    std::vector<Manifold> interiors(cells.size());
    std::vector<Manifold> bands(cells.size());
    Manifold band;
    {
      ScopedTimer timer("Cutting out the seams");
      ParallelFor(cellCount, 0,
        [&](int c)
        {
          SplitOffSeamBand(cells[c], SeamRings, interiors[c], bands[c]);
          cells[c] = Manifold();
        });
      band = MergePieces(bands);
    }
    std::cout << "Remeshing the seams: " << band.no_faces() << " faces" << std::endl;
    {
      IterationLog live(true);
      const vtkSmartPointer<vtkImplicitFunction> bandFunction = CopyVolumeForThread(function);
      remeshPart(band, *this, nullptr, live, bandFunction);
    }
    {
      ScopedTimer timer("Joining the cells");
      band.cleanup();
      interiors.push_back(std::move(band));
      Manifold joined = MergePieces(interiors);
      ClearFixedBits(joined, CellBorder);
      parts.push_back(std::move(joined));
    }
  }
  else if (!several)
  {
    IterationLog live(true);
    remeshPart(parts.front(), *this, nullptr, live, nullptr);
  }
  else
  {
    // Larger parts are handed out first, so that the threads finish together.
    std::vector<int> order(parts.size());
    for (int p = 0; p < partCount; ++p)
    {
      order[p] = p;
    }
    std::stable_sort(order.begin(), order.end(),
      [&parts](int a, int b) { return parts[a].no_faces() > parts[b].no_faces(); });
    std::vector<IterationLog> logs(parts.size(), IterationLog(false));
    long totalFaces = 0;
    for (const Manifold& part : parts)
    {
      totalFaces += static_cast<long>(part.no_faces());
    }
    progress =
      std::make_unique<CProgressIndicator>("Remeshing " + std::to_string(partCount) + " parts",
        NumberOfIterations * totalFaces, std::cout);
    ParallelFor(partCount, schedule.Adaptive ? 1 : 0,
      [&](int k)
      {
        const int p = order[k];
        remeshPart(parts[p], *workers[p], &messages[p], logs[p], nullptr);
      });
    progress->Finish();
    IterationLog::Replay(logs);
  }

  for (const auto& part : workers)
  {
    this->TargetFallbacks += part->TargetFallbacks;
  }
  this->ReleaseTargetData();
  this->FinishRun(parts, output);
  return true;
}

bool CQuillRemeshing::RemeshUniform(vtkImplicitFunction* function,
  GradientDirection gradient,
  vtkPolyData* input,
  vtkPolyData* output,
  double targetLength,
  double factor)
{
  Schedule schedule = UniformSchedule;
  schedule.TargetLength = targetLength;
  schedule.Factor = factor;
  return this->Run(schedule, function, gradient, input, output);
}

vtkSmartPointer<vtkImplicitFunction> CQuillRemeshing::CopyForThread(vtkImplicitFunction* function)
{
  return CopyVolumeForThread(function);
}

bool CQuillRemeshing::RemeshKeepingBoundary(vtkImplicitFunction* function,
  GradientDirection gradient,
  vtkPolyData* input,
  vtkPolyData* output,
  double targetLength,
  double factor)
{
  Schedule schedule = UniformSchedule;
  schedule.FixBoundary = true;
  schedule.TargetLength = targetLength;
  schedule.Factor = factor;
  return this->Run(schedule, function, gradient, input, output);
}

bool CQuillRemeshing::RemeshBisection(vtkImplicitFunction* function,
  GradientDirection gradient,
  vtkPolyData* input,
  vtkPolyData* output,
  double targetLength)
{
  Schedule schedule = BisectionSchedule;
  schedule.TargetLength = targetLength;
  return this->Run(schedule, function, gradient, input, output);
}

bool CQuillRemeshing::RemeshAdaptive(vtkImplicitFunction* function,
  GradientDirection gradient,
  vtkPolyData* input,
  vtkPolyData* target,
  vtkPolyData* output)
{
  Schedule schedule = AdaptiveSchedule;
  schedule.Target = target;
  return this->Run(schedule, function, gradient, input, output);
}

}
