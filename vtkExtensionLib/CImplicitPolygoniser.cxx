#include "vtkExtensionLib/CImplicitPolygoniser.h"

#include <vtkImplicitFunction.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <list>

namespace tessela
{

namespace
{
// Corner numbers: bit 2 is the x step (Left/Right), bit 1 the y step (Bottom/Top), bit 0 the z
// step (Near/Far).
enum CornerName
{
  LBN = 0,
  LBF = 1,
  LTN = 2,
  LTF = 3,
  RBN = 4,
  RBF = 5,
  RTN = 6,
  RTF = 7
};

enum FaceName
{
  L = 0,
  R = 1,
  B = 2,
  T = 3,
  N = 4,
  F = 5
};

enum EdgeName
{
  LB = 0,
  LT,
  LN,
  LF,
  RB,
  RT,
  RN,
  RF,
  BN,
  BF,
  TN,
  TF
};

constexpr int NumberOfCubeEdges = 12;
constexpr int NumberOfSignPatterns = 256;

// Hash tables: 15-bit keys; the edge key is the sum of two corner keys, hence twice the buckets.
constexpr int CornerHashBuckets = 32768;
constexpr int EdgeHashBuckets = 65536;
constexpr int HashBits = 5;
constexpr int HashMask = (1 << HashBits) - 1;

// Growth of the start-point search range per miss, as the single-precision constant the method
// has always used (so start points stay reproducible).
constexpr double StartSearchGrowth = static_cast<double>(1.0005f);
constexpr int RandomMask = 32767;

struct EdgeInfo
{
  int First;
  int Second;
  int LeftFace;  // face on the left when walking from First to Second
  int RightFace; // face on the right
};

constexpr EdgeInfo EdgeTable[NumberOfCubeEdges] = {
  { LBN, LBF, B, L }, // LB
  { LTN, LTF, L, T }, // LT
  { LBN, LTN, L, N }, // LN
  { LBF, LTF, F, L }, // LF
  { RBN, RBF, R, B }, // RB
  { RTN, RTF, T, R }, // RT
  { RBN, RTN, N, R }, // RN
  { RBF, RTF, R, F }, // RF
  { LBN, RBN, N, B }, // BN
  { LBF, RBF, B, F }, // BF
  { LTN, RTN, T, N }, // TN
  { LTF, RTF, F, T }, // TF
};

// Next edge clockwise around a face: NextOnFace when walking on Face, NextOtherwise on the
// edge's other face.
struct NextEdge
{
  int Face;
  int NextOnFace;
  int NextOtherwise;
};

constexpr NextEdge NextEdgeTable[NumberOfCubeEdges] = {
  { L, LF, BN }, // LB
  { L, LN, TF }, // LT
  { L, LB, TN }, // LN
  { L, LT, BF }, // LF
  { R, RN, BF }, // RB
  { R, RF, TN }, // RT
  { R, RT, BN }, // RN
  { R, RB, TF }, // RF
  { B, RB, LN }, // BN
  { B, LB, RF }, // BF
  { T, LT, RN }, // TN
  { T, RT, LF }, // TF
};

// Index bit flipped by a step through each face.
constexpr int FaceBit[6] = { 2, 2, 1, 1, 0, 0 };

int NextClockwise(int edge, int face)
{
  const NextEdge& next = NextEdgeTable[edge];
  return face == next.Face ? next.NextOnFace : next.NextOtherwise;
}

int OtherFace(int edge, int face)
{
  const EdgeInfo& info = EdgeTable[edge];
  return face == info.LeftFace ? info.RightFace : info.LeftFace;
}

int Bit(int value, int bit)
{
  return (value >> bit) & 1;
}

std::vector<std::vector<CImplicitPolygoniser::Polygon>> BuildCubeTable()
{
  std::vector<std::vector<CImplicitPolygoniser::Polygon>> table(NumberOfSignPatterns);
  for (int pattern = 0; pattern < NumberOfSignPatterns; ++pattern)
  {
    bool positive[8];
    for (int n = 0; n < 8; ++n)
    {
      positive[n] = Bit(pattern, n) != 0;
    }
    bool done[NumberOfCubeEdges] = {};
    for (int e = 0; e < NumberOfCubeEdges; ++e)
    {
      if (done[e] || positive[EdgeTable[e].First] == positive[EdgeTable[e].Second])
      {
        continue;
      }
      // Walk around the faces the surface crosses, collecting the crossed edges; each new edge
      // goes to the head of the list, which fixes the polygon's orientation.
      std::list<int> polygon;
      const int start = e;
      int edge = e;
      int face = positive[EdgeTable[e].First] ? EdgeTable[e].RightFace : EdgeTable[e].LeftFace;
      while (true)
      {
        edge = NextClockwise(edge, face);
        done[edge] = true;
        if (positive[EdgeTable[edge].First] != positive[EdgeTable[edge].Second])
        {
          polygon.push_front(edge);
          if (edge == start)
          {
            break;
          }
          face = OtherFace(edge, face);
        }
      }
      table[pattern].emplace_back(polygon.begin(), polygon.end());
    }
  }
  return table;
}

int HashKey(int i, int j, int k)
{
  return ((i & HashMask) << (2 * HashBits)) | ((j & HashMask) << HashBits) | (k & HashMask);
}

struct Corner
{
  int I, J, K;
  double X, Y, Z;
  double Value;
};

struct Cube
{
  int I, J, K;
  Corner* Corners[8];
};

struct Sample
{
  double Point[3];
  double Value;
};

// Chained hash table with a fixed number of buckets; entries are appended to one array and
// linked per bucket by index, newest first.
template <typename Entry>
class ChainedTable
{
public:
  explicit ChainedTable(int buckets) : Heads(buckets, -1) {}

  template <typename Match>
  const Entry* Find(int bucket, Match match) const
  {
    for (int index = this->Heads[bucket]; index >= 0; index = this->Links[index])
    {
      if (match(this->Entries[index]))
      {
        return &this->Entries[index];
      }
    }
    return nullptr;
  }

  void Insert(int bucket, const Entry& entry)
  {
    this->Entries.push_back(entry);
    this->Links.push_back(this->Heads[bucket]);
    this->Heads[bucket] = static_cast<int>(this->Entries.size()) - 1;
  }

private:
  std::vector<int> Heads;
  std::vector<Entry> Entries;
  std::vector<int> Links;
};

struct LatticeIndex
{
  int I, J, K;
  bool operator==(const LatticeIndex& other) const
  {
    return I == other.I && J == other.J && K == other.K;
  }
  bool operator<(const LatticeIndex& other) const
  {
    if (I != other.I)
    {
      return I < other.I;
    }
    if (J != other.J)
    {
      return J < other.J;
    }
    return K < other.K;
  }
};

struct CornerValueEntry
{
  LatticeIndex Index;
  double Value;
};

struct EdgeVertexEntry
{
  LatticeIndex First;
  LatticeIndex Second;
  vtkIdType Vertex;
};

// The working state of one run.
class PolygoniserRun
{
public:
  PolygoniserRun(vtkImplicitFunction* function,
    double cellSize,
    int cubeLimit,
    const CImplicitPolygoniser::Box* box,
    std::vector<CImplicitPolygoniser::Vertex>& vertices,
    std::vector<CImplicitPolygoniser::Triangle>& triangles)
    : Function(function), CellSize(cellSize), CubeLimit(cubeLimit), Limits(box),
      Visited(CornerHashBuckets), CornerValues(CornerHashBuckets), EdgeVertices(EdgeHashBuckets),
      Vertices(vertices), Triangles(triangles)
  {
  }

  bool Polygonise(const double start[3])
  {
    Sample inside;
    Sample outside;
    if (!this->Find(true, start, inside) || !this->Find(false, start, outside))
    {
      return false;
    }
    this->Converge(inside.Point, outside.Point, inside.Value, this->Start);

    Cube first;
    first.I = first.J = first.K = 0;
    for (int n = 0; n < 8; ++n)
    {
      first.Corners[n] = this->SetCorner(Bit(n, 2), Bit(n, 1), Bit(n, 0));
    }
    this->Stack.push_back(first);
    this->Visited.Insert(HashKey(0, 0, 0), LatticeIndex{ 0, 0, 0 });

    while (!this->Stack.empty())
    {
      const Cube c = this->Stack.back();
      this->DoCube(c);
      this->Stack.pop_back();
      this->TestFace(c.I - 1, c.J, c.K, c, L, LBN, LBF, LTN, LTF);
      this->TestFace(c.I + 1, c.J, c.K, c, R, RBN, RBF, RTN, RTF);
      this->TestFace(c.I, c.J - 1, c.K, c, B, LBN, LBF, RBN, RBF);
      this->TestFace(c.I, c.J + 1, c.K, c, T, LTN, LTF, RTN, RTF);
      this->TestFace(c.I, c.J, c.K - 1, c, N, LBN, LTN, RBN, RTN);
      this->TestFace(c.I, c.J, c.K + 1, c, F, LBF, LTF, RBF, RTF);
    }
    return true;
  }

private:
  double Evaluate(const double point[3]) const { return this->Function->FunctionValue(point); }

  // Random probes around start in a slowly growing cube until one has the wanted sign. A probe
  // whose value is out of range (or not a number) is a miss: a sampled volume reports a huge
  // value outside its data, and a start taken there would put the surface on the volume's
  // border.
  bool Find(bool positive, const double start[3], Sample& found) const
  {
    double range = this->CellSize;
    for (int attempt = 0; attempt < CImplicitPolygoniser::StartSearchTries; ++attempt)
    {
      for (int axis = 0; axis < 3; ++axis)
      {
        const float u =
          static_cast<float>(std::rand() & RandomMask) / static_cast<float>(RandomMask);
        found.Point[axis] = start[axis] + range * (u - 0.5);
      }
      found.Value = this->Evaluate(found.Point);
      const bool inRange = std::abs(found.Value) <= CImplicitPolygoniser::OutOfRangeValue;
      if (inRange && (found.Value > 0) == positive)
      {
        return true;
      }
      range *= StartSearchGrowth;
    }
    return false;
  }

  // Bisection between a and b, whose signs differ. The end whose value is not positive is the
  // negative end: zero counts as negative everywhere, so an end lying exactly on the level must
  // not be taken as the positive one, or the search would run away from the crossing.
  void Converge(const double a[3], const double b[3], double valueAtA, double result[3]) const
  {
    double positive[3];
    double negative[3];
    const double* pos = valueAtA > 0 ? a : b;
    const double* neg = valueAtA > 0 ? b : a;
    for (int axis = 0; axis < 3; ++axis)
    {
      positive[axis] = pos[axis];
      negative[axis] = neg[axis];
      result[axis] = 0.5 * (positive[axis] + negative[axis]);
    }
    for (int step = 0; step < CImplicitPolygoniser::ConvergeSteps; ++step)
    {
      double* end = this->Evaluate(result) > 0 ? positive : negative;
      for (int axis = 0; axis < 3; ++axis)
      {
        end[axis] = result[axis];
        result[axis] = 0.5 * (positive[axis] + negative[axis]);
      }
    }
  }

  Corner* SetCorner(int i, int j, int k)
  {
    this->Corners.push_back(Corner());
    Corner* corner = &this->Corners.back();
    corner->I = i;
    corner->J = j;
    corner->K = k;
    corner->X = this->Start[0] + (i - 0.5) * this->CellSize;
    corner->Y = this->Start[1] + (j - 0.5) * this->CellSize;
    corner->Z = this->Start[2] + (k - 0.5) * this->CellSize;
    const LatticeIndex index{ i, j, k };
    const int bucket = HashKey(i, j, k);
    const CornerValueEntry* cached = this->CornerValues.Find(
      bucket, [&index](const CornerValueEntry& entry) { return entry.Index == index; });
    if (cached)
    {
      corner->Value = cached->Value;
    }
    else
    {
      const double point[3] = { corner->X, corner->Y, corner->Z };
      corner->Value = this->Evaluate(point);
      this->CornerValues.Insert(bucket, CornerValueEntry{ index, corner->Value });
    }
    return corner;
  }

  void DoCube(const Cube& cube)
  {
    int index = 0;
    for (int n = 0; n < 8; ++n)
    {
      if (cube.Corners[n]->Value > 0)
      {
        index |= 1 << n;
      }
    }
    for (const CImplicitPolygoniser::Polygon& polygon : CImplicitPolygoniser::CubeTable()[index])
    {
      // Fan from the polygon's first vertex.
      vtkIdType first = -1;
      vtkIdType previous = -1;
      for (size_t m = 0; m < polygon.size(); ++m)
      {
        const EdgeInfo& edge = EdgeTable[polygon[m]];
        const vtkIdType id =
          this->VertexOnEdge(cube.Corners[edge.First], cube.Corners[edge.Second]);
        if (m == 0)
        {
          first = id;
        }
        else if (m >= 2)
        {
          this->Triangles.push_back(CImplicitPolygoniser::Triangle{ first, previous, id });
        }
        previous = id;
      }
    }
  }

  vtkIdType VertexOnEdge(const Corner* c1, const Corner* c2)
  {
    LatticeIndex first{ c1->I, c1->J, c1->K };
    LatticeIndex second{ c2->I, c2->J, c2->K };
    if (second < first)
    {
      std::swap(first, second);
    }
    const int bucket = HashKey(first.I, first.J, first.K) + HashKey(second.I, second.J, second.K);
    const EdgeVertexEntry* cached =
      this->EdgeVertices.Find(bucket, [&first, &second](const EdgeVertexEntry& entry)
        { return entry.First == first && entry.Second == second; });
    if (cached)
    {
      return cached->Vertex;
    }
    const double a[3] = { c1->X, c1->Y, c1->Z };
    const double b[3] = { c2->X, c2->Y, c2->Z };
    CImplicitPolygoniser::Vertex vertex;
    this->Converge(a, b, c1->Value, vertex.data());
    this->Vertices.push_back(vertex);
    const vtkIdType id = static_cast<vtkIdType>(this->Vertices.size()) - 1;
    this->EdgeVertices.Insert(bucket, EdgeVertexEntry{ first, second, id });
    return id;
  }

  bool OutsideBox(const Corner* corner) const
  {
    const CImplicitPolygoniser::Box* box = this->Limits;
    return corner->X < box->XMin || corner->X > box->XMax || corner->Y < box->YMin ||
           corner->Y > box->YMax || corner->Z < box->ZMin || corner->Z > box->ZMax;
  }

  void TestFace(int i, int j, int k, const Cube& old, int face, int c1, int c2, int c3, int c4)
  {
    const int faceCorners[4] = { c1, c2, c3, c4 };
    const bool positive = old.Corners[c1]->Value > 0;
    bool crossed = false;
    for (int corner : faceCorners)
    {
      crossed = crossed || (old.Corners[corner]->Value > 0) != positive;
    }
    if (!crossed)
    {
      return;
    }
    if (std::abs(i) > this->CubeLimit || std::abs(j) > this->CubeLimit ||
        std::abs(k) > this->CubeLimit)
    {
      return;
    }
    const LatticeIndex index{ i, j, k };
    const int bucket = HashKey(i, j, k);
    if (this->Visited.Find(bucket, [&index](const LatticeIndex& entry) { return entry == index; }))
    {
      return;
    }
    this->Visited.Insert(bucket, index);
    // The two extra limits: a cube behind a face that touches the outside of a sampled volume
    // or leaves the box is never added (it stays marked visited and is not reconsidered).
    for (int corner : faceCorners)
    {
      if (std::abs(old.Corners[corner]->Value) > CImplicitPolygoniser::OutOfRangeValue)
      {
        return;
      }
    }
    if (this->Limits)
    {
      for (int corner : faceCorners)
      {
        if (this->OutsideBox(old.Corners[corner]))
        {
          return;
        }
      }
    }

    Cube next;
    next.I = i;
    next.J = j;
    next.K = k;
    bool shared[8] = {};
    const int flip = 1 << FaceBit[face];
    for (int corner : faceCorners)
    {
      next.Corners[corner ^ flip] = old.Corners[corner];
      shared[corner ^ flip] = true;
    }
    for (int n = 0; n < 8; ++n)
    {
      if (!shared[n])
      {
        next.Corners[n] = this->SetCorner(i + Bit(n, 2), j + Bit(n, 1), k + Bit(n, 0));
      }
    }
    this->Stack.push_back(next);
  }

  vtkImplicitFunction* Function;
  double CellSize;
  int CubeLimit;
  const CImplicitPolygoniser::Box* Limits;
  double Start[3] = { 0.0, 0.0, 0.0 };
  ChainedTable<LatticeIndex> Visited;
  ChainedTable<CornerValueEntry> CornerValues;
  ChainedTable<EdgeVertexEntry> EdgeVertices;
  std::vector<Cube> Stack;
  // A deque keeps every corner at a fixed address while cubes point at it.
  std::deque<Corner> Corners;
  std::vector<CImplicitPolygoniser::Vertex>& Vertices;
  std::vector<CImplicitPolygoniser::Triangle>& Triangles;
};
}

const std::vector<std::vector<CImplicitPolygoniser::Polygon>>& CImplicitPolygoniser::CubeTable()
{
  // A function-local static is initialised exactly once, even under concurrent first use.
  static const std::vector<std::vector<Polygon>> table = BuildCubeTable();
  return table;
}

bool CImplicitPolygoniser::Run(vtkImplicitFunction* function,
  double cellSize,
  int cubeLimit,
  const Box* box,
  const double start[3],
  std::vector<Vertex>& vertices,
  std::vector<Triangle>& triangles,
  std::string& reason)
{
  vertices.clear();
  triangles.clear();
  if (!function)
  {
    reason = "no implicit function";
    return false;
  }
  if (!std::isfinite(cellSize) || cellSize <= 0.0)
  {
    reason = "cell size must be a positive number";
    return false;
  }
  if (cubeLimit < 0)
  {
    reason = "cube limit must not be negative";
    return false;
  }
  if (!start || !std::isfinite(start[0]) || !std::isfinite(start[1]) || !std::isfinite(start[2]))
  {
    reason = "start point must be finite";
    return false;
  }

  std::srand(1);
  PolygoniserRun run(function, cellSize, cubeLimit, box, vertices, triangles);
  if (!run.Polygonise(start))
  {
    vertices.clear();
    triangles.clear();
    reason = "can't find starting point";
    return false;
  }
  return true;
}

}
