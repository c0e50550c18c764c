#include "vtkExtensionLib/vtkPolyDataOrientNormalsByVoting.h"

#include "common/CMultiTimer.h"
#include "common/ParallelFor.h"

#include "vtkExtensionLib/CPointNeighbourSearch.h"
#include "vtkExtensionLib/PointStatistics.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkIdTypeArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <numeric>
#include <queue>
#include <vector>

namespace tessela
{

vtkStandardNewMacro(vtkPolyDataOrientNormalsByVoting);

namespace
{
// A folded angle above this many degrees means the normals point to opposite sides.
constexpr double RightAngleDegrees = 90.0;
constexpr double StraightAngleDegrees = 180.0;

// Member ids in the order the points joined.
using Clique = std::vector<vtkIdType>;

// Normals of one execution as a flat xyz array, so that negation during growth is cheap.
std::vector<double> CopyNormals(vtkDataArray* normals)
{
  const vtkIdType count = normals->GetNumberOfTuples();
  std::vector<double> flat(static_cast<size_t>(3 * count));
  for (vtkIdType i = 0; i < count; ++i)
  {
    normals->GetTuple(i, &flat[static_cast<size_t>(3 * i)]);
  }
  return flat;
}

void StoreNormals(const std::vector<double>& flat, vtkDataArray* normals)
{
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    normals->SetTuple(i, &flat[static_cast<size_t>(3 * i)]);
  }
}

void Negate(double* n)
{
  n[0] = -n[0];
  n[1] = -n[1];
  n[2] = -n[2];
}

// The angle in degrees between two normals, folded into 0..90; opposite is set when they point
// to opposite sides. The cosine is taken of the normalised vectors and clamped into -1..1, so
// that rounding cannot turn two exactly opposite normals into an undefined angle; a zero or NaN
// normal still gives NaN, which the caller treats as close enough.
double FoldedAngle(const double* a, const double* b, bool& opposite)
{
  opposite = false;
  const double lengths = vtkMath::Norm(a) * vtkMath::Norm(b);
  double cosine = vtkMath::Dot(a, b) / lengths;
  if (std::isfinite(cosine))
  {
    cosine = std::max(-1.0, std::min(1.0, cosine));
  }
  double angle = std::acos(cosine) * (StraightAngleDegrees / vtkMath::Pi());
  if (std::fabs(angle) > RightAngleDegrees)
  {
    opposite = true;
    angle = std::fabs(angle - StraightAngleDegrees);
  }
  return angle;
}

// Whether a neighbour with normal b joins a clique member with normal a, and whether it points
// the other way: the folded angle of FoldedAngle within maxAngle. Away from the threshold the
// cosine alone decides; within a narrow band of it, and for a cosine that is not a number, the
// angle is computed exactly as FoldedAngle does, so the decision is always FoldedAngle's.
class AngleTest
{
public:
  explicit AngleTest(double maxAngle) : MaxAngle(maxAngle)
  {
    // Only a threshold below a right angle has a cosine band that separates the two sides.
    if (maxAngle >= 0.0 && maxAngle < RightAngleDegrees)
    {
      const double cosine = std::cos(maxAngle * vtkMath::Pi() / StraightAngleDegrees);
      this->JoinAbove = cosine + Band;
      this->SkipBelow = cosine - Band;
      this->Fast = true;
    }
  }

  bool Joins(const double* a, const double* b, bool& opposite) const
  {
    if (this->Fast)
    {
      const double cosine = vtkMath::Dot(a, b) / (vtkMath::Norm(a) * vtkMath::Norm(b));
      const double folded = std::fabs(cosine);
      if (folded > this->JoinAbove && folded <= 1.0)
      {
        // Far from a right angle, so the sign of the cosine is FoldedAngle's "opposite".
        opposite = cosine < 0.0;
        return true;
      }
      if (folded < this->SkipBelow)
      {
        opposite = false;
        return false;
      }
    }
    const double angle = FoldedAngle(a, b, opposite);
    return !(angle > this->MaxAngle);
  }

private:
  // Cosines this close to the threshold's are decided by the exact angle: far wider than the
  // rounding of a cosine and of acos near it.
  static constexpr double Band = 1e-6;
  double MaxAngle;
  double JoinAbove = 0.0;
  double SkipBelow = 0.0;
  bool Fast = false;
};

struct GrowthResult
{
  std::vector<Clique> Cliques;
  std::vector<int> Labels;
  long long Lookups = 0;
  long long ReturnedIds = 0;
  // Of the growth by blocks: every point's neighbours outside the growth it joined.
  vtkPolyDataOrientNormalsByVoting::ContactCandidates Candidates;
};

// Points per parallel item of the neighbour queries, and the most points whose neighbourhoods
// are gathered ahead at once (a bound on the memory of the gathered lists).
constexpr vtkIdType QueryBlockSize = 256;
constexpr vtkIdType QueryBatchSize = 16 * QueryBlockSize;

// The radius neighbourhoods of a list of points. A neighbourhood depends only on the point's
// position, never on labels or normals, so gathering them ahead of the sequential work that
// reads them changes nothing in its result. The gathering is split into blocks that any thread
// may run (Start, then GatherBlock for every block, then Finish).
class NeighbourBatch
{
public:
  NeighbourBatch(const CPointNeighbourSearch& search, vtkPoints* points, double radius)
    : Search(search), Points(points), Radius(radius)
  {
  }

  // Prepares the gathering of the neighbourhoods of ids (copied: the caller's list may grow
  // meanwhile); returns the number of blocks.
  int Start(const vtkIdType* ids, vtkIdType count)
  {
    this->Queried.assign(ids, ids + count);
    this->Offsets.assign(static_cast<size_t>(count) + 1, 0);
    const int blocks = static_cast<int>((count + QueryBlockSize - 1) / QueryBlockSize);
    this->BlockIds.resize(static_cast<size_t>(blocks));
    return blocks;
  }

  void GatherBlock(int block)
  {
    vtkNew<vtkIdList> found;
    std::vector<vtkIdType>& gathered = this->BlockIds[static_cast<size_t>(block)];
    gathered.clear();
    double x[3];
    const vtkIdType count = this->GetNumberOfPoints();
    const vtkIdType begin = block * QueryBlockSize;
    const vtkIdType end = std::min(count, begin + QueryBlockSize);
    for (vtkIdType k = begin; k < end; ++k)
    {
      this->Points->GetPoint(this->Queried[static_cast<size_t>(k)], x);
      this->Search.FindPointsWithinRadius(this->Radius, x, found);
      gathered.insert(gathered.end(), found->begin(), found->end());
      this->Offsets[static_cast<size_t>(k) + 1] = found->GetNumberOfIds();
    }
  }

  void Finish()
  {
    for (size_t k = 1; k < this->Offsets.size(); ++k)
    {
      this->Offsets[k] += this->Offsets[k - 1];
    }
    this->Ids.clear();
    this->Ids.reserve(static_cast<size_t>(this->Offsets.back()));
    for (const std::vector<vtkIdType>& gathered : this->BlockIds)
    {
      this->Ids.insert(this->Ids.end(), gathered.begin(), gathered.end());
    }
  }

  // All three steps, on all threads unless the list is short (the start of a clique, a lone
  // seed), where starting threads would cost more than the queries.
  void Gather(const vtkIdType* ids, vtkIdType count)
  {
    const int blocks = this->Start(ids, count);
    ParallelFor(
      blocks, count < QueryBlockSize ? 1 : 0, [this](int block) { this->GatherBlock(block); });
    this->Finish();
  }

  vtkIdType GetNumberOfPoints() const { return static_cast<vtkIdType>(this->Queried.size()); }

  // The neighbourhood of the k-th point of the last gathering, ascending ids.
  const vtkIdType* Begin(vtkIdType k) const
  {
    return this->Ids.data() + this->Offsets[static_cast<size_t>(k)];
  }
  const vtkIdType* End(vtkIdType k) const
  {
    return this->Ids.data() + this->Offsets[static_cast<size_t>(k) + 1];
  }

private:
  const CPointNeighbourSearch& Search;
  vtkPoints* Points;
  double Radius;
  std::vector<vtkIdType> Queried;
  std::vector<vtkIdType> Offsets;
  std::vector<vtkIdType> Ids;
  std::vector<std::vector<vtkIdType>> BlockIds;
};

// Breadth-first clique growth; negates normals of joining points that point the other way.
// The queue is worked through in batches whose neighbourhoods are gathered ahead; the points are
// then taken in queue order exactly as one at a time. While one thread takes the points of a
// batch, the others gather the neighbourhoods of the points already waiting behind it.
GrowthResult GrowCliques(const CPointNeighbourSearch& search,
  vtkPoints* points,
  std::vector<double>& normals,
  double radius,
  double maxAngle)
{
  const vtkIdType count = points->GetNumberOfPoints();
  GrowthResult growth;
  growth.Labels.assign(static_cast<size_t>(count), 0);
  const AngleTest angleTest(maxAngle);
  NeighbourBatch first(search, points, radius);
  NeighbourBatch second(search, points, radius);
  NeighbourBatch* current = &first;
  NeighbourBatch* next = &second;
  std::vector<vtkIdType> queue; // first-in first-out: taken from `head`, appended at the back
  int label = 1;
  Clique members;
  // Takes the points of the current batch, the first of which is queue[head].
  auto takeBatch = [&](size_t head)
  {
    for (vtkIdType b = 0; b < current->GetNumberOfPoints(); ++b)
    {
      const vtkIdType point = queue[head + static_cast<size_t>(b)];
      growth.Labels[static_cast<size_t>(point)] = label;
      ++growth.Lookups;
      growth.ReturnedIds += current->End(b) - current->Begin(b);
      const double* pointNormal = &normals[static_cast<size_t>(3 * point)];
      for (const vtkIdType* it = current->Begin(b); it != current->End(b); ++it)
      {
        const vtkIdType j = *it;
        if (growth.Labels[static_cast<size_t>(j)] != 0)
        {
          continue;
        }
        double* normal = &normals[static_cast<size_t>(3 * j)];
        bool opposite = false;
        if (!angleTest.Joins(pointNormal, normal, opposite))
        {
          // It may still join this clique from another point.
          continue;
        }
        growth.Labels[static_cast<size_t>(j)] = label;
        queue.push_back(j);
        members.push_back(j);
        if (opposite)
        {
          Negate(normal);
        }
      }
    }
  };
  for (vtkIdType seed = 0; seed < count; ++seed)
  {
    if (growth.Labels[static_cast<size_t>(seed)] != 0)
    {
      continue;
    }
    members.assign(1, seed);
    queue.assign(1, seed);
    size_t head = 0;
    current->Gather(queue.data(), 1);
    while (true)
    {
      const size_t ahead = head + static_cast<size_t>(current->GetNumberOfPoints());
      const vtkIdType waiting =
        std::min<vtkIdType>(QueryBatchSize, static_cast<vtkIdType>(queue.size() - ahead));
      if (waiting < QueryBlockSize)
      {
        // Too few points wait to be worth a thread: take the batch, then gather what it added.
        takeBatch(head);
        head = ahead;
        if (head >= queue.size())
        {
          break;
        }
        current->Gather(queue.data() + head,
          std::min<vtkIdType>(QueryBatchSize, static_cast<vtkIdType>(queue.size() - head)));
        continue;
      }
      // Item 0 takes the current batch; the others gather the next one from a copy of its ids.
      const int blocks = next->Start(queue.data() + ahead, waiting);
      ParallelFor(1 + blocks, 0,
        [&](int item)
        {
          if (item == 0)
          {
            takeBatch(head);
          }
          else
          {
            next->GatherBlock(item - 1);
          }
        });
      next->Finish();
      head = ahead;
      std::swap(current, next);
    }
    if (members.size() >= 2)
    {
      growth.Cliques.push_back(std::move(members));
      ++label;
    }
  }
  return growth;
}

// Points per block of the growth by blocks: enough that few cliques are cut at block borders,
// few enough that even a cloud of a hundred thousand points gives every thread blocks to grow.
constexpr vtkIdType GrowthBlockPoints = 16384;

// Clique growth as GrowCliques, but in blocks of points that lie close together, grown on all
// threads: runs of GrowthBlockPoints points of the search's spatial order. A clique grows only
// within its block, seeds taken in ascending id order; a neighbour in another block is left to
// the contacts between pieces, which join what the blocks cut apart by the summed agreement of
// all the touching points, so the orientation still spreads across block borders. A block reads
// and writes only its own points' labels and normals, and the blocks do not depend on the number
// of threads, so neither does the result. The cliques come in the order of their seeds' ids.
// Also records, for every point, its neighbours of larger id outside the growth it joined (see
// ContactCandidates).
GrowthResult GrowCliquesInBlocks(const CPointNeighbourSearch& search,
  vtkPoints* points,
  std::vector<double>& normals,
  double radius,
  double maxAngle)
{
  const vtkIdType count = points->GetNumberOfPoints();
  const std::vector<vtkIdType> order = search.GetSpatialOrder();
  const vtkIdType ordered = static_cast<vtkIdType>(order.size());
  const int blockCount = static_cast<int>((ordered + GrowthBlockPoints - 1) / GrowthBlockPoints);
  std::vector<int> blockOf(static_cast<size_t>(count), -1);
  for (vtkIdType k = 0; k < ordered; ++k)
  {
    blockOf[static_cast<size_t>(order[static_cast<size_t>(k)])] =
      static_cast<int>(k / GrowthBlockPoints);
  }
  GrowthResult growth;
  growth.Candidates.Start.assign(static_cast<size_t>(count), 0);
  growth.Candidates.Length.assign(static_cast<size_t>(count), 0);
  // The number of the growth (within its block) a point joined; -1 before it joins one.
  std::vector<int> grownIn(static_cast<size_t>(count), -1);
  struct Block
  {
    std::vector<Clique> Cliques;
    std::vector<vtkIdType> Candidates;
    long long Lookups = 0;
    long long ReturnedIds = 0;
  };
  std::vector<Block> blocks(static_cast<size_t>(blockCount));
  const AngleTest angleTest(maxAngle);
  ParallelFor(blockCount, 0,
    [&](int blockNumber)
    {
      Block& block = blocks[static_cast<size_t>(blockNumber)];
      const vtkIdType begin = blockNumber * GrowthBlockPoints;
      const vtkIdType end = std::min(ordered, begin + GrowthBlockPoints);
      std::vector<vtkIdType> seeds(order.begin() + begin, order.begin() + end);
      std::sort(seeds.begin(), seeds.end());
      vtkNew<vtkIdList> neighbours;
      std::vector<vtkIdType> queue;
      double x[3];
      int growthNumber = 0;
      for (const vtkIdType seed : seeds)
      {
        if (grownIn[static_cast<size_t>(seed)] >= 0)
        {
          continue;
        }
        grownIn[static_cast<size_t>(seed)] = growthNumber;
        queue.assign(1, seed);
        for (size_t head = 0; head < queue.size(); ++head)
        {
          const vtkIdType point = queue[head];
          points->GetPoint(point, x);
          search.FindPointsWithinRadius(radius, x, neighbours);
          ++block.Lookups;
          block.ReturnedIds += neighbours->GetNumberOfIds();
          const double* pointNormal = &normals[static_cast<size_t>(3 * point)];
          const size_t firstCandidate = block.Candidates.size();
          // A pair of points in different pieces is recorded once, at the smaller id: each
          // point's later neighbours that this growth does not take.
          for (const vtkIdType j : *neighbours)
          {
            if (blockOf[static_cast<size_t>(j)] != blockNumber)
            {
              if (j > point)
              {
                block.Candidates.push_back(j);
              }
              continue;
            }
            const int joined = grownIn[static_cast<size_t>(j)];
            if (joined >= 0)
            {
              if (joined != growthNumber && j > point)
              {
                block.Candidates.push_back(j);
              }
              continue;
            }
            double* normal = &normals[static_cast<size_t>(3 * j)];
            bool opposite = false;
            if (!angleTest.Joins(pointNormal, normal, opposite))
            {
              // It may still join this clique from another point.
              if (j > point)
              {
                block.Candidates.push_back(j);
              }
              continue;
            }
            grownIn[static_cast<size_t>(j)] = growthNumber;
            queue.push_back(j);
            if (opposite)
            {
              Negate(normal);
            }
          }
          growth.Candidates.Start[static_cast<size_t>(point)] = firstCandidate;
          growth.Candidates.Length[static_cast<size_t>(point)] =
            static_cast<std::uint32_t>(block.Candidates.size() - firstCandidate);
        }
        if (queue.size() >= 2)
        {
          block.Cliques.push_back(queue);
        }
        ++growthNumber;
      }
    });

  // The blocks' candidate lists one after the other, each point's start moved along with its
  // block's list.
  std::vector<size_t> blockBase(static_cast<size_t>(blockCount) + 1, 0);
  for (int b = 0; b < blockCount; ++b)
  {
    blockBase[static_cast<size_t>(b) + 1] =
      blockBase[static_cast<size_t>(b)] + blocks[static_cast<size_t>(b)].Candidates.size();
  }
  growth.Candidates.Ids.reserve(blockBase.back());
  for (Block& block : blocks)
  {
    growth.Candidates.Ids.insert(
      growth.Candidates.Ids.end(), block.Candidates.begin(), block.Candidates.end());
    std::vector<vtkIdType>().swap(block.Candidates);
    growth.Lookups += block.Lookups;
    growth.ReturnedIds += block.ReturnedIds;
  }
  for (vtkIdType id = 0; id < count; ++id)
  {
    const int b = blockOf[static_cast<size_t>(id)];
    if (b >= 0)
    {
      growth.Candidates.Start[static_cast<size_t>(id)] += blockBase[static_cast<size_t>(b)];
    }
  }

  // Cliques in the order of their seeds, numbered from 1 as labels; points in no clique keep 0.
  std::vector<Clique*> bySeed;
  for (Block& block : blocks)
  {
    for (Clique& clique : block.Cliques)
    {
      bySeed.push_back(&clique);
    }
  }
  std::sort(bySeed.begin(), bySeed.end(),
    [](const Clique* a, const Clique* b) { return a->front() < b->front(); });
  growth.Labels.assign(static_cast<size_t>(count), 0);
  growth.Cliques.reserve(bySeed.size());
  for (Clique* clique : bySeed)
  {
    const int label = static_cast<int>(growth.Cliques.size()) + 1;
    for (const vtkIdType id : *clique)
    {
      growth.Labels[static_cast<size_t>(id)] = label;
    }
    growth.Cliques.push_back(std::move(*clique));
  }
  return growth;
}

// Majority vote against the closest reference normals: true when strictly more members disagree
// than agree.
bool ReferenceVoteNegates(const Clique& clique,
  vtkPoints* points,
  const std::vector<double>& normals,
  const CPointNeighbourSearch& reference,
  vtkDataArray* referenceNormals)
{
  // The members are asked on all threads; counts add up the same in any order.
  const vtkIdType memberCount = static_cast<vtkIdType>(clique.size());
  const int blocks = static_cast<int>((memberCount + QueryBlockSize - 1) / QueryBlockSize);
  std::vector<long long> agreeing(static_cast<size_t>(blocks), 0);
  ParallelFor(blocks, 0,
    [&](int block)
    {
      double p[3];
      double r[3];
      const vtkIdType begin = block * QueryBlockSize;
      const vtkIdType end = std::min(memberCount, begin + QueryBlockSize);
      for (vtkIdType k = begin; k < end; ++k)
      {
        const vtkIdType id = clique[static_cast<size_t>(k)];
        points->GetPoint(id, p);
        const vtkIdType closest = reference.FindClosestPoint(p);
        referenceNormals->GetTuple(closest, r);
        if (vtkMath::Dot(r, &normals[static_cast<size_t>(3 * id)]) >= 0.0)
        {
          ++agreeing[static_cast<size_t>(block)];
        }
      }
    });
  const long long agree = std::accumulate(agreeing.begin(), agreeing.end(), 0LL);
  const long long disagree = memberCount - agree;
  return disagree > agree;
}

double MeanDistanceFromCentroid(const std::vector<double>& xyz)
{
  const size_t count = xyz.size() / 3;
  double centroid[3] = { 0.0, 0.0, 0.0 };
  for (size_t i = 0; i < count; ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      centroid[c] += xyz[3 * i + c];
    }
  }
  for (double& c : centroid)
  {
    c /= static_cast<double>(count);
  }
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i)
  {
    sum += std::sqrt(vtkMath::Distance2BetweenPoints(&xyz[3 * i], centroid));
  }
  return sum / static_cast<double>(count);
}

// Geometric vote: true when the points moved one unit along their normals spread further than
// the points themselves, i.e. the normals point to the convex side.
bool GeometricVoteNegates(const Clique& clique,
  vtkPoints* points,
  const std::vector<double>& normals)
{
  std::vector<double> original;
  std::vector<double> displaced;
  original.reserve(3 * clique.size());
  displaced.reserve(3 * clique.size());
  double p[3];
  for (vtkIdType id : clique)
  {
    points->GetPoint(id, p);
    const double* n = &normals[static_cast<size_t>(3 * id)];
    for (int c = 0; c < 3; ++c)
    {
      original.push_back(p[c]);
      displaced.push_back(p[c] + n[c]);
    }
  }
  return MeanDistanceFromCentroid(displaced) > MeanDistanceFromCentroid(original);
}

// The sign vote of a group of points: against the closest reference normals when the reference
// has usable ones, else geometric. Prints why a given reference is not used.
class SignVote
{
public:
  explicit SignVote(vtkPolyData* reference)
  {
    if (!reference)
    {
      return;
    }
    vtkDataArray* referenceNormals = reference->GetPointData()->GetNormals();
    if (!referenceNormals)
    {
      std::cerr << "No normals defined for reference poly data" << std::endl;
    }
    else if (reference->GetNumberOfPoints() == 0 ||
             referenceNormals->GetNumberOfComponents() != 3 ||
             referenceNormals->GetNumberOfTuples() != reference->GetNumberOfPoints())
    {
      // A reference that cannot answer every closest-point question is no reference.
      std::cerr << "Reference poly data has no usable normals; using the geometric vote"
                << std::endl;
    }
    else
    {
      this->ReferenceNormals = referenceNormals;
      this->Search = std::make_unique<CPointNeighbourSearch>(reference->GetPoints());
    }
  }

  bool Negates(const std::vector<vtkIdType>& members,
    vtkPoints* points,
    const std::vector<double>& normals) const
  {
    return this->Search
             ? ReferenceVoteNegates(members, points, normals, *this->Search, this->ReferenceNormals)
             : GeometricVoteNegates(members, points, normals);
  }

private:
  vtkDataArray* ReferenceNormals = nullptr;
  std::unique_ptr<CPointNeighbourSearch> Search;
};

// How strongly the normals np at p and nq at q agree in sign: the dot product of the normals
// projected onto the plane normal to q - p. On a smooth surface that is nearly their own dot
// product; across a crease (normals at right angles) both projections point along the bisector,
// to the same side when the two are consistent.
double ContactAgreement(const double* p, const double* np, const double* q, const double* nq)
{
  double d[3] = { q[0] - p[0], q[1] - p[1], q[2] - p[2] };
  const double length = vtkMath::Norm(d);
  const double dot = vtkMath::Dot(np, nq);
  if (!(length > 0.0))
  {
    return dot;
  }
  for (double& c : d)
  {
    c /= length;
  }
  const double agreement = dot - vtkMath::Dot(d, np) * vtkMath::Dot(d, nq);
  return std::isfinite(agreement) ? agreement : 0.0;
}

// The coordinates of points as contiguous x, y, z doubles: the points' own array when it is one,
// else a widened copy kept in `widened`.
const double* ContiguousCoordinates(vtkPoints* points, std::vector<double>& widened)
{
  vtkDataArray* data = points->GetData();
  if (auto* doubles = vtkDoubleArray::FastDownCast(data))
  {
    if (doubles->GetNumberOfComponents() == 3)
    {
      return doubles->GetPointer(0);
    }
  }
  widened.resize(static_cast<size_t>(3 * points->GetNumberOfPoints()));
  for (vtkIdType id = 0; id < points->GetNumberOfPoints(); ++id)
  {
    points->GetPoint(id, widened.data() + 3 * id);
  }
  return widened.data();
}

// The summed agreement of one piece's contact with another.
struct Contact
{
  int Piece;
  double Agreement;
};

// Union-find over pieces.
int FindRoot(std::vector<int>& parent, int i)
{
  while (parent[static_cast<size_t>(i)] != i)
  {
    parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    i = parent[static_cast<size_t>(i)];
  }
  return i;
}

// A new cloud of the given cliques' points in clique and member order, with vertex cells,
// "Normals" and, when withOrdinals, the ordinal of each point's clique as scalars. The arrays are
// sized first and every clique fills its own stretch of them, on all threads.
vtkSmartPointer<vtkPolyData> MakeCliqueCloud(const std::vector<const Clique*>& cliques,
  vtkPoints* points,
  const std::vector<double>& normals,
  bool withOrdinals)
{
  std::vector<vtkIdType> first(cliques.size() + 1, 0);
  for (size_t ordinal = 0; ordinal < cliques.size(); ++ordinal)
  {
    first[ordinal + 1] = first[ordinal] + static_cast<vtkIdType>(cliques[ordinal]->size());
  }
  const vtkIdType total = first.back();
  vtkNew<vtkPoints> keptPoints;
  keptPoints->SetDataTypeToDouble();
  keptPoints->SetNumberOfPoints(total);
  vtkNew<vtkDoubleArray> keptNormals;
  keptNormals->SetName("Normals");
  keptNormals->SetNumberOfComponents(3);
  keptNormals->SetNumberOfTuples(total);
  vtkNew<vtkDoubleArray> ordinals;
  ordinals->SetNumberOfComponents(1);
  ordinals->SetNumberOfTuples(total);
  double* xyz = vtkDoubleArray::SafeDownCast(keptPoints->GetData())->GetPointer(0);
  double* kept = keptNormals->GetPointer(0);
  double* ordinal = ordinals->GetPointer(0);
  constexpr int CliquesPerItem = 256;
  ParallelFor(static_cast<int>((cliques.size() + CliquesPerItem - 1) / CliquesPerItem), 0,
    [&](int item)
    {
      const size_t begin = static_cast<size_t>(item) * CliquesPerItem;
      const size_t end = std::min(cliques.size(), begin + CliquesPerItem);
      for (size_t k = begin; k < end; ++k)
      {
        vtkIdType newId = first[k];
        for (vtkIdType id : *cliques[k])
        {
          points->GetPoint(id, xyz + 3 * newId);
          for (int c = 0; c < 3; ++c)
          {
            kept[3 * newId + c] = normals[static_cast<size_t>(3 * id + c)];
          }
          ordinal[newId] = static_cast<double>(k);
          ++newId;
        }
      }
    });
  vtkNew<vtkIdTypeArray> offsets;
  offsets->SetNumberOfValues(total + 1);
  vtkNew<vtkIdTypeArray> connectivity;
  connectivity->SetNumberOfValues(total);
  for (vtkIdType i = 0; i < total; ++i)
  {
    offsets->SetValue(i, i);
    connectivity->SetValue(i, i);
  }
  offsets->SetValue(total, total);
  vtkNew<vtkCellArray> vertices;
  vertices->SetData(offsets, connectivity);
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(keptPoints);
  cloud->SetVerts(vertices);
  cloud->GetPointData()->SetNormals(keptNormals);
  if (withOrdinals)
  {
    cloud->GetPointData()->SetScalars(ordinals);
  }
  return cloud;
}
}

void vtkPolyDataOrientNormalsByVoting::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "MaxAngle: " << this->MaxAngle << "\n";
  os << indent << "MinCliqueSize: " << this->MinCliqueSize << "\n";
  os << indent << "LargestCliqueOnly: " << this->LargestCliqueOnly << "\n";
  os << indent << "ReferencePolyData: " << this->ReferencePolyData << "\n";
  os << indent << "PruneBySupport: " << this->PruneBySupport << "\n";
  os << indent << "MinPartPoints: " << this->MinPartPoints << "\n";
  os << indent << "MinPartExtent: " << this->MinPartExtent << "\n";
}

int vtkPolyDataOrientNormalsByVoting::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output poly data");
    return 0;
  }
  if (input->GetNumberOfPoints() == 0)
  {
    std::cerr << "No points in input" << std::endl;
    return 0;
  }
  vtkPoints* points = input->GetPoints();
  if (!AllCoordinatesFinite(points))
  {
    vtkErrorMacro("Input points have non-finite coordinates");
    return 0;
  }
  if (!(this->SearchRadius >= 0.0 && std::isfinite(this->SearchRadius)))
  {
    vtkErrorMacro("SearchRadius must be finite and not negative, not " << this->SearchRadius);
    return 0;
  }
  vtkDataArray* inputNormals = input->GetPointData()->GetNormals();
  if (inputNormals && (inputNormals->GetNumberOfComponents() != 3 ||
                        inputNormals->GetNumberOfTuples() != input->GetNumberOfPoints()))
  {
    vtkErrorMacro("Input normals must have 3 components and one tuple per point");
    return 0;
  }
  vtkPolyData* reference = this->ReferencePolyData;
  if (reference && reference->GetNumberOfPoints() > 0 &&
      !AllCoordinatesFinite(reference->GetPoints()))
  {
    vtkErrorMacro("Reference points have non-finite coordinates");
    return 0;
  }

  // Orienting by parts builds a new output from the points and a private copy of the normals,
  // and writes to no array of the input's, so it can share them; the other modes change the
  // output's normals in place.
  const bool byParts = this->PruneBySupport && this->MinCliqueSize > 0 && !this->LargestCliqueOnly;
  if (byParts)
  {
    output->ShallowCopy(input);
  }
  else
  {
    output->DeepCopy(input);
  }
  const auto start = std::chrono::steady_clock::now();
  this->OrientAndPrune(output);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::cout << "\nOrient normals by voting took " << elapsed.count() << std::endl;
  return 1;
}

void vtkPolyDataOrientNormalsByVoting::OrientAndPrune(vtkPolyData* output)
{
  std::cout << "Computing cliques using a search radius of " << this->SearchRadius << std::endl;
  vtkDataArray* outputNormals = output->GetPointData()->GetNormals();
  if (!outputNormals)
  {
    std::cerr << "No normals" << std::endl;
    return;
  }
  vtkPoints* points = output->GetPoints();
  std::vector<double> normals = CopyNormals(outputNormals);

  // The growth also records the neighbours that can lie in other pieces, for the contacts, so
  // the search (about 40 bytes a point) goes before the parts are oriented.
  auto search = std::make_unique<CPointNeighbourSearch>(points);
  const bool byParts = this->PruneBySupport && this->MinCliqueSize > 0 && !this->LargestCliqueOnly;
  CMultiTimer::Instance().Start("Growing cliques");
  GrowthResult growth =
    byParts ? GrowCliquesInBlocks(*search, points, normals, this->SearchRadius, this->MaxAngle)
            : GrowCliques(*search, points, normals, this->SearchRadius, this->MaxAngle);
  search.reset();
  CMultiTimer::Instance().Stop("Growing cliques");
  const double averageNeighbours = growth.Lookups > 0 ? static_cast<double>(growth.ReturnedIds) /
                                                          static_cast<double>(growth.Lookups)
                                                      : 0.0;
  std::cout << "Found " << growth.Cliques.size()
            << " cliques. Average neighbours per neighbour lookup " << averageNeighbours
            << " lookups: " << growth.Lookups << std::endl;
  if (byParts)
  {
    // The parts replace the output by a new cloud of the kept points, so the labels and normals
    // of this one are never stored; the cliques and candidates move on and are freed there.
    std::vector<int>().swap(growth.Labels);
    CMultiTimer::Instance().Start("Orienting parts");
    this->OrientAndPruneParts(
      std::move(growth.Cliques), std::move(growth.Candidates), output, normals);
    CMultiTimer::Instance().Stop("Orienting parts");
    return;
  }
  StoreNormals(normals, outputNormals);
  vtkNew<vtkDoubleArray> labels;
  labels->SetNumberOfComponents(1);
  labels->SetNumberOfTuples(static_cast<vtkIdType>(growth.Labels.size()));
  for (size_t i = 0; i < growth.Labels.size(); ++i)
  {
    labels->SetValue(static_cast<vtkIdType>(i), growth.Labels[i]);
  }
  output->GetPointData()->SetScalars(labels);
  this->VoteCliqueSigns(growth.Cliques, points, normals);
  StoreNormals(normals, outputNormals);

  if (this->MinCliqueSize > 0)
  {
    this->PruneCliques(growth.Cliques, output, normals);
  }
}

void vtkPolyDataOrientNormalsByVoting::VoteCliqueSigns(
  const std::vector<std::vector<vtkIdType>>& cliques,
  vtkPoints* points,
  std::vector<double>& normals)
{
  const SignVote vote(this->ReferencePolyData);
  for (const Clique& clique : cliques)
  {
    if (vote.Negates(clique, points, normals))
    {
      for (vtkIdType id : clique)
      {
        Negate(&normals[static_cast<size_t>(3 * id)]);
      }
    }
  }
}

void vtkPolyDataOrientNormalsByVoting::PruneCliques(
  const std::vector<std::vector<vtkIdType>>& cliques,
  vtkPolyData* output,
  const std::vector<double>& normals)
{
  // The new cloud is built from the current points before it replaces them.
  vtkPoints* points = output->GetPoints();
  if (this->LargestCliqueOnly)
  {
    const Clique* largest = nullptr;
    for (const Clique& clique : cliques)
    {
      if (!largest || clique.size() > largest->size())
      {
        largest = &clique;
      }
    }
    if (!largest)
    {
      std::cerr << "No max clique found?" << std::endl;
      return;
    }
    output->ShallowCopy(MakeCliqueCloud({ largest }, points, normals, false));
    std::cout << "Kept largest clique with " << largest->size() << " points" << std::endl;
    return;
  }

  if (!output->GetPointData()->GetNormals())
  {
    std::cerr << "No normals" << std::endl;
    return;
  }
  if (!vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars()))
  {
    std::cerr << "No scalars" << std::endl;
    return;
  }
  std::vector<const Clique*> kept;
  size_t dropped = 0;
  for (const Clique& clique : cliques)
  {
    if (clique.size() > static_cast<size_t>(this->MinCliqueSize))
    {
      kept.push_back(&clique);
    }
    else
    {
      ++dropped;
    }
  }
  output->ShallowCopy(MakeCliqueCloud(kept, points, normals, true));
  std::cout << "Cliques copied " << kept.size() << " and cut " << dropped << std::endl;
}

void vtkPolyDataOrientNormalsByVoting::OrientAndPruneParts(
  std::vector<std::vector<vtkIdType>> cliques,
  ContactCandidates candidates,
  vtkPolyData* output,
  std::vector<double>& normals)
{
  vtkPoints* points = output->GetPoints();
  const vtkIdType count = points->GetNumberOfPoints();

  // Pieces: the stored cliques, then every point that joined none on its own.
  std::vector<Clique> pieces = std::move(cliques);
  std::vector<int> pieceOf(static_cast<size_t>(count), -1);
  for (size_t k = 0; k < pieces.size(); ++k)
  {
    for (vtkIdType id : pieces[k])
    {
      pieceOf[static_cast<size_t>(id)] = static_cast<int>(k);
    }
  }
  for (vtkIdType id = 0; id < count; ++id)
  {
    if (pieceOf[static_cast<size_t>(id)] < 0)
    {
      pieceOf[static_cast<size_t>(id)] = static_cast<int>(pieces.size());
      pieces.push_back(Clique{ id });
    }
  }
  const size_t pieceCount = pieces.size();
  std::vector<double> widened;
  const double* xyz = ContiguousCoordinates(points, widened);

  // Contacts between pieces: the summed agreement of every pair of neighbouring points in
  // different pieces. The agreement of a pair does not depend on which point comes first, and
  // each pair is listed once, at its smaller id. The pieces are dealt into a fixed number of
  // bands; a band takes its pieces one at a time and adds up the pairs whose smaller id lies in
  // the piece, in point order, by the other piece: the part of each contact seen from that
  // piece. The contact of pieces a < b is then the part seen from a plus the part seen from b,
  // in that order. The bands run on any threads and every sum is formed in the same
  // order. The contacts of piece a are contactSums[contactStart[a], contactStart[a + 1]),
  // ordered by the other piece.
  struct PairContact
  {
    int From;
    int To;
    double Agreement;
  };
  std::vector<Contact> contactSums;
  std::vector<size_t> contactStart(pieceCount + 1, 0);
  {
    constexpr int Bands = 64;
    std::vector<std::vector<PairContact>> bandSums(Bands);
    ParallelFor(Bands, 0,
      [&](int band)
      {
        std::vector<PairContact>& sums = bandSums[static_cast<size_t>(band)];
        // Where the running sum of the current piece's contact with each other piece is.
        std::vector<int> slot(pieceCount, -1);
        std::vector<vtkIdType> members;
        std::vector<PairContact> pieceSums;
        for (size_t a = static_cast<size_t>(band); a < pieceCount; a += Bands)
        {
          members.clear();
          for (const vtkIdType i : pieces[a])
          {
            if (candidates.Length[static_cast<size_t>(i)] > 0)
            {
              members.push_back(i);
            }
          }
          std::sort(members.begin(), members.end());
          pieceSums.clear();
          for (const vtkIdType i : members)
          {
            const double* p = xyz + 3 * i;
            const vtkIdType* first =
              candidates.Ids.data() + candidates.Start[static_cast<size_t>(i)];
            const vtkIdType* last = first + candidates.Length[static_cast<size_t>(i)];
            for (const vtkIdType* it = first; it != last; ++it)
            {
              const vtkIdType j = *it;
              const int b = pieceOf[static_cast<size_t>(j)];
              if (b == static_cast<int>(a))
              {
                continue;
              }
              int& at = slot[static_cast<size_t>(b)];
              if (at < 0)
              {
                at = static_cast<int>(pieceSums.size());
                pieceSums.push_back({ static_cast<int>(a), b, 0.0 });
              }
              pieceSums[static_cast<size_t>(at)].Agreement +=
                ContactAgreement(p, &normals[static_cast<size_t>(3 * i)], xyz + 3 * j,
                  &normals[static_cast<size_t>(3 * j)]);
            }
          }
          for (const PairContact& sum : pieceSums)
          {
            slot[static_cast<size_t>(sum.To)] = -1;
          }
          std::sort(pieceSums.begin(), pieceSums.end(),
            [](const PairContact& x, const PairContact& y) { return x.To < y.To; });
          sums.insert(sums.end(), pieceSums.begin(), pieceSums.end());
        }
      });
    candidates = ContactCandidates();

    // Every part-contact goes to both pieces' lists; each list is then sorted by the other
    // piece, where a pair seen from both sides has two entries to add up.
    struct Seen
    {
      int Other;
      bool FromSmaller; // seen from the smaller piece of the pair
      double Agreement;
    };
    std::vector<size_t> seenStart(pieceCount + 1, 0);
    for (const std::vector<PairContact>& sums : bandSums)
    {
      for (const PairContact& sum : sums)
      {
        ++seenStart[static_cast<size_t>(sum.From) + 1];
        ++seenStart[static_cast<size_t>(sum.To) + 1];
      }
    }
    for (size_t a = 0; a < pieceCount; ++a)
    {
      seenStart[a + 1] += seenStart[a];
    }
    std::vector<Seen> seen(seenStart.back());
    {
      std::vector<size_t> next(seenStart.begin(), seenStart.end() - 1);
      for (std::vector<PairContact>& sums : bandSums)
      {
        for (const PairContact& sum : sums)
        {
          const bool fromSmaller = sum.From < sum.To;
          seen[next[static_cast<size_t>(sum.From)]++] = { sum.To, fromSmaller, sum.Agreement };
          seen[next[static_cast<size_t>(sum.To)]++] = { sum.From, fromSmaller, sum.Agreement };
        }
        std::vector<PairContact>().swap(sums);
      }
    }
    constexpr size_t PiecesPerItem = 4096;
    std::vector<size_t> distinct(pieceCount, 0);
    ParallelFor(static_cast<int>((pieceCount + PiecesPerItem - 1) / PiecesPerItem), 0,
      [&](int item)
      {
        const size_t begin = static_cast<size_t>(item) * PiecesPerItem;
        const size_t end = std::min(pieceCount, begin + PiecesPerItem);
        for (size_t a = begin; a < end; ++a)
        {
          // By the other piece, and the smaller piece's view first.
          std::sort(seen.begin() + static_cast<std::ptrdiff_t>(seenStart[a]),
            seen.begin() + static_cast<std::ptrdiff_t>(seenStart[a + 1]),
            [](const Seen& x, const Seen& y)
            { return x.Other < y.Other || (x.Other == y.Other && x.FromSmaller > y.FromSmaller); });
          for (size_t k = seenStart[a]; k < seenStart[a + 1]; ++k)
          {
            if (k == seenStart[a] || seen[k].Other != seen[k - 1].Other)
            {
              ++distinct[a];
            }
          }
        }
      });
    for (size_t a = 0; a < pieceCount; ++a)
    {
      contactStart[a + 1] = contactStart[a] + distinct[a];
    }
    contactSums.resize(contactStart.back());
    ParallelFor(static_cast<int>((pieceCount + PiecesPerItem - 1) / PiecesPerItem), 0,
      [&](int item)
      {
        const size_t begin = static_cast<size_t>(item) * PiecesPerItem;
        const size_t end = std::min(pieceCount, begin + PiecesPerItem);
        for (size_t a = begin; a < end; ++a)
        {
          size_t to = contactStart[a];
          for (size_t k = seenStart[a]; k < seenStart[a + 1]; ++k)
          {
            if (k == seenStart[a] || seen[k].Other != seen[k - 1].Other)
            {
              contactSums[to++] = { seen[k].Other, 0.0 + seen[k].Agreement };
            }
            else
            {
              contactSums[to - 1].Agreement += seen[k].Agreement;
            }
          }
        }
      });
  }
  auto contactsOf = [&](int piece)
  {
    return std::make_pair(contactSums.data() + contactStart[static_cast<size_t>(piece)],
      contactSums.data() + contactStart[static_cast<size_t>(piece) + 1]);
  };
  // Which pieces touch, directly or through others; the parts below do not depend on which
  // piece ends up the root of each.
  std::vector<int> parent(pieceCount);
  std::iota(parent.begin(), parent.end(), 0);
  for (size_t a = 0; a < pieceCount; ++a)
  {
    for (size_t k = contactStart[a]; k < contactStart[a + 1]; ++k)
    {
      parent[static_cast<size_t>(FindRoot(parent, static_cast<int>(a)))] =
        FindRoot(parent, contactSums[k].Piece);
    }
  }

  // Parts and their support.
  std::vector<std::vector<int>> partPieces;
  std::vector<int> partOfRoot(pieceCount, -1);
  for (size_t k = 0; k < pieceCount; ++k)
  {
    const int root = FindRoot(parent, static_cast<int>(k));
    if (partOfRoot[static_cast<size_t>(root)] < 0)
    {
      partOfRoot[static_cast<size_t>(root)] = static_cast<int>(partPieces.size());
      partPieces.emplace_back();
    }
    partPieces[static_cast<size_t>(partOfRoot[static_cast<size_t>(root)])].push_back(
      static_cast<int>(k));
  }

  // Each part is oriented on its own: its pieces, their flags and their points' normals belong
  // to it alone, so the parts run on all threads, and their kept pieces are joined in part order.
  const SignVote vote(this->ReferencePolyData);
  struct PartResult
  {
    std::vector<const Clique*> KeptPieces; // in the order the spanning tree reached them
    bool Kept = false;
    vtkIdType Points = 0;
  };
  std::vector<PartResult> results(partPieces.size());
  std::vector<char> flipped(pieceCount, 0);
  // A piece belongs to one part and is reached once, so one array serves every part.
  std::vector<char> reached(pieceCount, 0);
  ParallelFor(static_cast<int>(partPieces.size()), 0,
    [&](int partNumber)
    {
      const std::vector<int>& part = partPieces[static_cast<size_t>(partNumber)];
      PartResult& result = results[static_cast<size_t>(partNumber)];
      Clique members;
      double bounds[6] = { VTK_DOUBLE_MAX, VTK_DOUBLE_MIN, VTK_DOUBLE_MAX, VTK_DOUBLE_MIN,
        VTK_DOUBLE_MAX, VTK_DOUBLE_MIN };
      double p[3];
      for (int piece : part)
      {
        for (vtkIdType id : pieces[static_cast<size_t>(piece)])
        {
          members.push_back(id);
          points->GetPoint(id, p);
          for (int c = 0; c < 3; ++c)
          {
            bounds[2 * c] = std::min(bounds[2 * c], p[c]);
            bounds[2 * c + 1] = std::max(bounds[2 * c + 1], p[c]);
          }
        }
      }
      result.Points = static_cast<vtkIdType>(members.size());
      const double extent = std::sqrt((bounds[1] - bounds[0]) * (bounds[1] - bounds[0]) +
                                      (bounds[3] - bounds[2]) * (bounds[3] - bounds[2]) +
                                      (bounds[5] - bounds[4]) * (bounds[5] - bounds[4]));
      if (static_cast<int>(members.size()) < this->MinPartPoints || extent < this->MinPartExtent)
      {
        return;
      }

      // Relative signs along a maximum spanning tree of the contacts, from the largest piece.
      int largest = part.front();
      for (int piece : part)
      {
        if (pieces[static_cast<size_t>(piece)].size() > pieces[static_cast<size_t>(largest)].size())
        {
          largest = piece;
        }
      }
      using Edge = std::pair<double, std::pair<int, int>>; // |agreement|, (from, to)
      std::priority_queue<Edge> frontier;
      auto reach = [&](int piece)
      {
        reached[static_cast<size_t>(piece)] = 1;
        result.KeptPieces.push_back(&pieces[static_cast<size_t>(piece)]);
        const auto [first, last] = contactsOf(piece);
        for (const Contact* contact = first; contact != last; ++contact)
        {
          if (!reached[static_cast<size_t>(contact->Piece)])
          {
            frontier.push({ std::fabs(contact->Agreement), { piece, contact->Piece } });
          }
        }
      };
      reach(largest);
      while (!frontier.empty())
      {
        const auto [from, to] = frontier.top().second;
        frontier.pop();
        if (reached[static_cast<size_t>(to)])
        {
          continue;
        }
        // Contacts were summed before any flip; a flipped end turns the agreement around.
        const auto [first, last] = contactsOf(from);
        double agreement = std::lower_bound(first, last, to,
          [](const Contact& contact, int piece) {
            return contact.Piece < piece;
          })->Agreement;
        if (flipped[static_cast<size_t>(from)])
        {
          agreement = -agreement;
        }
        if (agreement < 0.0)
        {
          flipped[static_cast<size_t>(to)] = 1;
          for (vtkIdType id : pieces[static_cast<size_t>(to)])
          {
            Negate(&normals[static_cast<size_t>(3 * id)]);
          }
        }
        reach(to);
      }
      result.Kept = true;

      // One sign for the whole part.
      if (vote.Negates(members, points, normals))
      {
        for (vtkIdType id : members)
        {
          Negate(&normals[static_cast<size_t>(3 * id)]);
        }
      }
    });
  std::vector<const Clique*> keptPieces;
  size_t keptParts = 0;
  vtkIdType droppedPoints = 0;
  for (const PartResult& result : results)
  {
    if (result.Kept)
    {
      ++keptParts;
      keptPieces.insert(keptPieces.end(), result.KeptPieces.begin(), result.KeptPieces.end());
    }
    else
    {
      droppedPoints += result.Points;
    }
  }

  output->ShallowCopy(MakeCliqueCloud(keptPieces, points, normals, true));
  std::cout << "Kept " << output->GetNumberOfPoints() << " points in " << keptParts
            << " separate parts; removed " << droppedPoints << " points in "
            << partPieces.size() - keptParts << " small isolated parts" << std::endl;
}

}
