/*
 * Decides for a polygon surface which of its edge-connected pieces to turn over, then writes the
 * reversed winding and negated normals into a copy of the input. RequestData flattens the cells
 * into an indexed list, groups them with FindPieces and fills one keep, reverse or undecided entry
 * per piece. Closed pieces are settled by signed volume and nesting depth, open ones by a vote of
 * reference normals or, failing those, of a scalar function. Decisions read the input's points and
 * leave the output alone until all entries are set, so they do not influence one another. Polygon
 * indices keep the input's cell order throughout, which the final rewrite of cells and normals
 * depends on.
 */
#include "vtkExtensionLib/vtkPolyDataOrientOutwards.h"

#include "common/ParallelFor.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkImplicitFunction.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace tessela
{

vtkStandardNewMacro(vtkPolyDataOrientOutwards);

namespace
{
// The automatic search radius in mean edge lengths: the reconstructed surface lies within a few
// point spacings of its data, and its edges are about one spacing long.
constexpr double AutomaticRadiusInEdgeLengths = 4.0;
// The function is sampled half a mean edge length either side of a polygon.
constexpr double FunctionStepInEdgeLengths = 0.5;
// Values beyond this are an implicit volume's answer outside its grid, not a distance.
constexpr double LargestMeaningfulValue = 1.0e30;
// A point is inside a closed piece when the piece winds around it once: |w| near 1, not near 0.
constexpr double InsideWindingNumber = 0.5;

// The polygons of a poly-data as offsets into one id list.
struct PolygonList
{
  // The leading 0 lets polygon p occupy Ids from Offsets[p] up to but excluding Offsets[p + 1]
  // without a special case for the first. A triangle followed by a quad gives { 0, 3, 7 }.
  std::vector<vtkIdType> Offsets{ 0 };
  std::vector<vtkIdType> Ids;

  // There is one more offset than there are polygons, so a list without polygons reports 0.
  vtkIdType Size() const { return static_cast<vtkIdType>(this->Offsets.size()) - 1; }
  vtkIdType Count(vtkIdType polygon) const
  {
    return this->Offsets[polygon + 1] - this->Offsets[polygon];
  }
  // The pointer leads into Ids and becomes invalid if Ids grows, so finish filling the list before
  // using it.
  const vtkIdType* Corners(vtkIdType polygon) const
  {
    return this->Ids.data() + this->Offsets[polygon];
  }
};

// Copies the ids out so that polygons can be reached by index, which the traversal does not offer.
// The index equals the polygon's position in the cell array, and RequestData relies on that when
// it writes the cells back.
PolygonList ReadPolygons(vtkCellArray* polys)
{
  PolygonList list;
  vtkNew<vtkIdList> cell;
  for (polys->InitTraversal(); polys->GetNextCell(cell);)
  {
    for (vtkIdType k = 0; k < cell->GetNumberOfIds(); ++k)
    {
      list.Ids.push_back(cell->GetId(k));
    }
    list.Offsets.push_back(static_cast<vtkIdType>(list.Ids.size()));
  }
  return list;
}

// Finds the representative of a union-find tree, where a root is its own parent. On the way each
// visited entry is pointed at its grandparent, which keeps later searches short: with the chain 3
// -> 2 -> 1 -> 0, a search from 3 sets parent[3] to 1 and then reaches 0. This changes parent but
// never which root an entry leads to.
vtkIdType FindRoot(std::vector<vtkIdType>& parent, vtkIdType i)
{
  while (parent[i] != i)
  {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Pieces: polygons joined across shared edges. A piece is open when one of its edges belongs to
// a single polygon.
struct Pieces
{
  // The inverse of Polygons: p appears in Polygons[PieceOfPolygon[p]].
  std::vector<vtkIdType> PieceOfPolygon;
  std::vector<std::vector<vtkIdType>> Polygons; // per piece
  std::vector<bool> Closed;                     // per piece
};

// Lists one record per polygon edge, sorts the records so that uses of the same edge become
// neighbours, and merges the polygons of each such run. Pieces are numbered by their lowest
// polygon index, and the polygons within a piece are in ascending order. Sharing just a vertex
// does not join two polygons.
Pieces FindPieces(const PolygonList& polygons)
{
  struct EdgeUse
  {
    vtkIdType Low;
    vtkIdType High;
    vtkIdType Polygon;
  };
  std::vector<EdgeUse> uses;
  uses.reserve(polygons.Ids.size());
  for (vtkIdType p = 0; p < polygons.Size(); ++p)
  {
    const vtkIdType n = polygons.Count(p);
    const vtkIdType* corners = polygons.Corners(p);
    for (vtkIdType k = 0; k < n; ++k)
    {
      const vtkIdType a = corners[k];
      // The modulo closes the loop: the last corner pairs with the first.
      const vtkIdType b = corners[(k + 1) % n];
      // Ordering the two ends makes the edge 7-3 of one polygon equal to the edge 3-7 of its
      // neighbour, which normally runs along it the other way.
      uses.push_back({ std::min(a, b), std::max(a, b), p });
    }
  }
  // Polygon is left out of the comparison, so the order inside a run is unspecified. That can
  // change which polygon becomes a root, but not the pieces or their numbers.
  std::sort(uses.begin(), uses.end(),
    [](const EdgeUse& x, const EdgeUse& y)
    { return x.Low != y.Low ? x.Low < y.Low : x.High < y.High; });

  std::vector<vtkIdType> parent(polygons.Size());
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<bool> onBoundary(polygons.Size(), false);
  for (std::size_t first = 0; first < uses.size();)
  {
    std::size_t last = first + 1;
    while (last < uses.size() && uses[last].Low == uses[first].Low &&
           uses[last].High == uses[first].High)
    {
      // Links root to root. Linking the polygons themselves would tear them out of trees they had
      // already joined. Three or more polygons on one edge all end up in the same piece.
      parent[FindRoot(parent, uses[last].Polygon)] = FindRoot(parent, uses[first].Polygon);
      ++last;
    }
    // A run of one is a border edge. It marks the polygon for now, because pieces are not final
    // until all runs have been merged.
    if (last - first == 1)
    {
      onBoundary[uses[first].Polygon] = true;
    }
    first = last;
  }

  Pieces pieces;
  pieces.PieceOfPolygon.assign(polygons.Size(), -1);
  std::vector<vtkIdType> pieceOfRoot(polygons.Size(), -1);
  for (vtkIdType p = 0; p < polygons.Size(); ++p)
  {
    const vtkIdType root = FindRoot(parent, p);
    // The first polygon met with a given root opens the piece, which counts as closed until one of
    // its polygons turns out to have a border edge.
    if (pieceOfRoot[root] < 0)
    {
      pieceOfRoot[root] = static_cast<vtkIdType>(pieces.Polygons.size());
      pieces.Polygons.emplace_back();
      pieces.Closed.push_back(true);
    }
    const vtkIdType piece = pieceOfRoot[root];
    pieces.PieceOfPolygon[p] = piece;
    pieces.Polygons[piece].push_back(p);
    if (onBoundary[p])
    {
      pieces.Closed[piece] = false;
    }
  }
  return pieces;
}

// Copies the coordinates into a local array instead of handing out a pointer to shared storage,
// which matters because ReferenceVote gets here from several threads.
std::array<double, 3> PointOf(vtkPoints* points, vtkIdType id)
{
  std::array<double, 3> p;
  points->GetPoint(id, p.data());
  return p;
}

// Twice the area times the unit normal of a polygon (the sum of its fan's cross products), and
// its centroid.
void PolygonNormalAndCentroid(vtkPoints* points,
  const PolygonList& polygons,
  vtkIdType polygon,
  double normal[3],
  double centroid[3])
{
  // The polygon needs at least one corner, since corners[0] is read and the sum is divided by n.
  // The centroid is the mean of the corners, not the centre of area.
  const vtkIdType n = polygons.Count(polygon);
  const vtkIdType* corners = polygons.Corners(polygon);
  const std::array<double, 3> origin = PointOf(points, corners[0]);
  normal[0] = normal[1] = normal[2] = 0.0;
  centroid[0] = centroid[1] = centroid[2] = 0.0;
  for (vtkIdType k = 0; k < n; ++k)
  {
    const std::array<double, 3> p = PointOf(points, corners[k]);
    vtkMath::Add(centroid, p.data(), centroid);
    // Corner k and its successor form a fan triangle with corner 0, so a quad contributes at k = 1
    // and k = 2. For a unit square both cross products have length 1 and add up to 2, twice its
    // area. Fewer than three corners leave the normal at zero.
    if (k >= 1 && k + 1 < n)
    {
      const std::array<double, 3> q = PointOf(points, corners[k + 1]);
      double u[3];
      double v[3];
      double cross[3];
      vtkMath::Subtract(p.data(), origin.data(), u);
      vtkMath::Subtract(q.data(), origin.data(), v);
      vtkMath::Cross(u, v, cross);
      vtkMath::Add(normal, cross, normal);
    }
  }
  vtkMath::MultiplyScalar(centroid, 1.0 / static_cast<double>(n));
}

// Six times the volume the piece encloses, measured from one of its own vertices so that far
// from the origin the sum does not cancel away its digits.
double SixTimesVolume(vtkPoints* points,
  const PolygonList& polygons,
  const std::vector<vtkIdType>& piece)
{
  // For a closed, consistently wound piece the choice of origin does not change the exact sum, so
  // any vertex of the piece will do.
  const std::array<double, 3> origin = PointOf(points, polygons.Corners(piece.front())[0]);
  double sum = 0.0;
  for (const vtkIdType polygon : piece)
  {
    const vtkIdType n = polygons.Count(polygon);
    const vtkIdType* corners = polygons.Corners(polygon);
    std::array<double, 3> a = PointOf(points, corners[0]);
    vtkMath::Subtract(a.data(), origin.data(), a.data());
    for (vtkIdType k = 1; k + 1 < n; ++k)
    {
      std::array<double, 3> b = PointOf(points, corners[k]);
      std::array<double, 3> c = PointOf(points, corners[k + 1]);
      vtkMath::Subtract(b.data(), origin.data(), b.data());
      vtkMath::Subtract(c.data(), origin.data(), c.data());
      // Each term is six times the signed volume of the tetrahedron between the origin and a fan
      // triangle, positive when the triangle faces away from the origin. For a corner tetrahedron
      // with unit legs, measured from its right-angled corner, three faces give 0 and the slanted
      // one gives 1, which is six times 1/6.
      sum += vtkMath::Determinant3x3(a.data(), b.data(), c.data());
    }
  }
  return sum;
}

// Generalised winding number of a closed piece around q: the sum of the solid angles of its
// triangles (van Oosterom and Strackee 1983) over 4 pi.
double WindingNumber(vtkPoints* points,
  const PolygonList& polygons,
  const std::vector<vtkIdType>& piece,
  const double q[3])
{
  double total = 0.0;
  for (const vtkIdType polygon : piece)
  {
    const vtkIdType n = polygons.Count(polygon);
    const vtkIdType* corners = polygons.Corners(polygon);
    std::array<double, 3> a = PointOf(points, corners[0]);
    vtkMath::Subtract(a.data(), q, a.data());
    // The first corner belongs to all triangles of the fan, so its vector and length are computed
    // once per polygon.
    const double la = vtkMath::Norm(a.data());
    for (vtkIdType k = 1; k + 1 < n; ++k)
    {
      std::array<double, 3> b = PointOf(points, corners[k]);
      std::array<double, 3> c = PointOf(points, corners[k + 1]);
      vtkMath::Subtract(b.data(), q, b.data());
      vtkMath::Subtract(c.data(), q, c.data());
      const double lb = vtkMath::Norm(b.data());
      const double lc = vtkMath::Norm(c.data());
      const double numerator = vtkMath::Determinant3x3(a.data(), b.data(), c.data());
      const double denominator = la * lb * lc + vtkMath::Dot(a.data(), b.data()) * lc +
                                 vtkMath::Dot(b.data(), c.data()) * la +
                                 vtkMath::Dot(c.data(), a.data()) * lb;
      // atan2 yields half the signed solid angle and, unlike a plain arctangent of the quotient,
      // stays correct when the denominator is negative, as it is for a large triangle close to q.
      total += 2.0 * std::atan2(numerator, denominator);
    }
  }
  // A closed piece seen from within covers 4 pi, giving 1 when it is wound outwards and -1 when
  // inwards; from outside, the contributions cancel to 0. The caller takes the absolute value
  // because the winding is not yet settled.
  return total / (4.0 * vtkMath::Pi());
}

// Returns low and high per axis, in the order x, y, z. The box starts inverted, so the first point
// replaces both limits.
std::array<double, 6> BoundsOf(vtkPoints* points,
  const PolygonList& polygons,
  const std::vector<vtkIdType>& piece)
{
  std::array<double, 6> box = { VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX, VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX,
    VTK_DOUBLE_MAX, -VTK_DOUBLE_MAX };
  for (const vtkIdType polygon : piece)
  {
    for (vtkIdType k = 0; k < polygons.Count(polygon); ++k)
    {
      const std::array<double, 3> p = PointOf(points, polygons.Corners(polygon)[k]);
      for (int axis = 0; axis < 3; ++axis)
      {
        box[2 * axis] = std::min(box[2 * axis], p[axis]);
        box[2 * axis + 1] = std::max(box[2 * axis + 1], p[axis]);
      }
    }
  }
  return box;
}

// Touching faces count as contained. This is a necessary condition for nesting, not a sufficient
// one, and it costs far less than a winding number.
bool BoxContains(const std::array<double, 6>& outer, const std::array<double, 6>& inner)
{
  for (int axis = 0; axis < 3; ++axis)
  {
    if (inner[2 * axis] < outer[2 * axis] || inner[2 * axis + 1] > outer[2 * axis + 1])
    {
      return false;
    }
  }
  return true;
}

// Averages over polygon sides, not distinct edges: two triangles sharing an edge contribute six
// lengths, the shared one twice. Without sides the result is 0.
double MeanEdgeLength(vtkPoints* points, const PolygonList& polygons)
{
  double total = 0.0;
  vtkIdType count = 0;
  for (vtkIdType polygon = 0; polygon < polygons.Size(); ++polygon)
  {
    const vtkIdType n = polygons.Count(polygon);
    const vtkIdType* corners = polygons.Corners(polygon);
    for (vtkIdType k = 0; k < n; ++k)
    {
      const std::array<double, 3> a = PointOf(points, corners[k]);
      const std::array<double, 3> b = PointOf(points, corners[(k + 1) % n]);
      total += std::sqrt(vtkMath::Distance2BetweenPoints(a.data(), b.data()));
      ++count;
    }
  }
  return count > 0 ? total / static_cast<double>(count) : 0.0;
}

// Prefers the active normals and looks for an array by name when none are active. The shape check
// lets callers read three components for any point id; on a mismatch they get null and treat the
// data as having no normals.
vtkDataArray* NormalsOf(vtkPolyData* data)
{
  vtkDataArray* normals = data->GetPointData()->GetNormals();
  if (!normals)
  {
    normals = data->GetPointData()->GetArray("Normals");
  }
  return normals && normals->GetNumberOfComponents() == 3 &&
             normals->GetNumberOfTuples() == data->GetNumberOfPoints()
           ? normals
           : nullptr;
}

// The reference vote of one open piece: positive when it faces outside. Sets `found` when any
// reference point lay within the radius. The lookups run on all threads, each polygon's term in
// its own slot; the terms are summed in polygon order, as on one thread.
double ReferenceVote(vtkPoints* points,
  const PolygonList& polygons,
  const std::vector<vtkIdType>& piece,
  vtkStaticPointLocator* locator,
  vtkDataArray* normals,
  double radius,
  bool& found)
{
  constexpr std::size_t BlockSize = 4096;
  const std::size_t count = piece.size();
  // Slots are allocated before the threads start, so blocks write to separate elements and need no
  // lock.
  std::vector<double> terms(count, 0.0);
  // Bytes rather than vector<bool>, whose elements share storage: two threads writing neighbouring
  // flags there would race.
  std::vector<unsigned char> hits(count, 0);
  // Rounds up so that a partial last block is still visited: 10000 polygons make three blocks, the
  // last with 1808.
  const int blocks = static_cast<int>((count + BlockSize - 1) / BlockSize);
  ParallelFor(blocks, count < BlockSize ? 1 : 0,
    [&](int block)
    {
      const std::size_t end = std::min(count, (static_cast<std::size_t>(block) + 1) * BlockSize);
      for (std::size_t k = static_cast<std::size_t>(block) * BlockSize; k < end; ++k)
      {
        double normal[3];
        double centroid[3];
        PolygonNormalAndCentroid(points, polygons, piece[k], normal, centroid);
        double distance2 = 0.0;
        const vtkIdType nearest =
          locator->FindClosestPointWithinRadius(radius, centroid, distance2);
        if (nearest < 0)
        {
          continue;
        }
        double reference[3];
        normals->GetTuple(nearest, reference);
        // The polygon normal is as long as twice the area, so large polygons weigh more without a
        // separate factor.
        terms[k] = vtkMath::Dot(normal, reference);
        // Recorded apart from the term, because a reference normal at right angles to the
        // polygon's gives a term of 0 and still counts as found.
        hits[k] = 1;
      }
    });
  // Floating-point sums depend on the order of their terms, so adding them here in a fixed order
  // keeps the vote independent of thread scheduling.
  double vote = 0.0;
  found = false;
  for (std::size_t k = 0; k < count; ++k)
  {
    if (hits[k])
    {
      found = true;
      vote += terms[k];
    }
  }
  return vote;
}

// The function's vote on one open piece: positive when the polygons face where it grows.
double FunctionVote(vtkPoints* points,
  const PolygonList& polygons,
  const std::vector<vtkIdType>& piece,
  vtkImplicitFunction* function,
  double step)
{
  double vote = 0.0;
  for (const vtkIdType polygon : piece)
  {
    double normal[3];
    double centroid[3];
    PolygonNormalAndCentroid(points, polygons, polygon, normal, centroid);
    const double twiceArea = vtkMath::Norm(normal);
    // Written as a negated comparison so that a NaN area is skipped along with a zero one; both
    // would spoil the divisions below.
    if (!(twiceArea > 0.0))
    {
      continue;
    }
    double ahead[3];
    double behind[3];
    for (int axis = 0; axis < 3; ++axis)
    {
      ahead[axis] = centroid[axis] + step * normal[axis] / twiceArea;
      behind[axis] = centroid[axis] - step * normal[axis] / twiceArea;
    }
    const double front = function->FunctionValue(ahead);
    const double back = function->FunctionValue(behind);
    // Both samples must be usable, since a difference with a single valid side says nothing about
    // the direction of growth.
    if (!std::isfinite(front) || !std::isfinite(back) ||
        std::fabs(front) >= LargestMeaningfulValue || std::fabs(back) >= LargestMeaningfulValue)
    {
      continue;
    }
    // The constant division by the sampling distance is left out, as the caller uses just the
    // sign. If every polygon was skipped, the vote stays 0 and the piece remains undecided.
    vote += twiceArea * (front - back);
  }
  return vote;
}

// Returns 1, -1 or 0. NaN fails both comparisons and also gives 0, which RequestData reads as
// undecided.
int Sign(double value)
{
  return (value > 0.0) - (value < 0.0);
}
}

vtkPolyDataOrientOutwards::vtkPolyDataOrientOutwards() = default;

vtkPolyDataOrientOutwards::~vtkPolyDataOrientOutwards() = default;

void vtkPolyDataOrientOutwards::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "ReferencePolyData: " << this->ReferencePolyData.Get() << "\n";
  os << indent << "ReferenceNormalsPointOutwards: " << this->ReferenceNormalsPointOutwards << "\n";
  os << indent << "OutsideFunction: " << this->OutsideFunction.Get() << "\n";
  os << indent << "FunctionPositiveOutside: " << this->FunctionPositiveOutside << "\n";
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "NumberOfPieces: " << this->NumberOfPieces << "\n";
  os << indent << "NumberOfClosedPieces: " << this->NumberOfClosedPieces << "\n";
  os << indent << "NumberOfReversedPieces: " << this->NumberOfReversedPieces << "\n";
}

// Runs in a fixed order: copy, find pieces, decide closed ones, decide open ones, rewrite. It
// returns 0 when the input or output is missing and 1 otherwise, including when there is nothing
// to turn.
int vtkPolyDataOrientOutwards::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  // Reset before any early return, so that the counts of a previous update do not survive.
  this->NumberOfPieces = 0;
  this->NumberOfClosedPieces = 0;
  this->NumberOfReversedPieces = 0;
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output");
    return 0;
  }
  // A deep copy, because the normals are later negated in place and the input's arrays must not
  // change with them.
  output->DeepCopy(input);
  if (input->GetNumberOfPolys() == 0 || !input->GetPoints())
  {
    return 1;
  }
  vtkPoints* points = input->GetPoints();
  const PolygonList polygons = ReadPolygons(input->GetPolys());
  const Pieces pieces = FindPieces(polygons);
  const vtkIdType pieceCount = static_cast<vtkIdType>(pieces.Polygons.size());
  this->NumberOfPieces = pieceCount;

  // +1 keep, -1 reverse, 0 undecided (kept).
  std::vector<int> facing(pieceCount, 0);

  // Closed pieces: positive volume, negative inside an odd number of others.
  std::vector<vtkIdType> closed;
  for (vtkIdType piece = 0; piece < pieceCount; ++piece)
  {
    if (pieces.Closed[piece])
    {
      closed.push_back(piece);
    }
  }
  this->NumberOfClosedPieces = static_cast<vtkIdType>(closed.size());
  std::vector<std::array<double, 6>> boxes;
  for (const vtkIdType piece : closed)
  {
    boxes.push_back(BoundsOf(points, polygons, pieces.Polygons[piece]));
  }
  for (std::size_t i = 0; i < closed.size(); ++i)
  {
    const std::vector<vtkIdType>& piece = pieces.Polygons[closed[i]];
    double normal[3];
    double probe[3];
    // One point stands for the whole piece in the nesting test, which presumes that closed pieces
    // do not cross each other. The normal is computed along with it but not used here.
    PolygonNormalAndCentroid(points, polygons, piece.front(), normal, probe);
    int depth = 0;
    for (std::size_t j = 0; j < closed.size(); ++j)
    {
      // The box test comes first because the winding number visits every polygon of the other
      // piece. A piece is not compared with itself, as the probe lies on its own surface.
      if (j != i && BoxContains(boxes[j], boxes[i]) &&
          std::fabs(WindingNumber(points, polygons, pieces.Polygons[closed[j]], probe)) >
            InsideWindingNumber)
      {
        ++depth;
      }
    }
    // For a hollow ball with a solid core, the outer wall has depth 0 and wants positive volume,
    // the inner wall has depth 1 and wants negative, and the core has depth 2 and wants positive
    // again.
    const int wanted = depth % 2 == 0 ? 1 : -1;
    // The product is 1 when the present sign is the wanted one and -1 when it is not: an inner
    // wall with positive volume gives -1 * 1 = -1 and is reversed. Zero volume gives 0 and keeps
    // the winding.
    facing[closed[i]] = wanted * Sign(SixTimesVolume(points, polygons, piece));
  }

  // Open pieces: the reference normals near them, else the function.
  const double meanEdge = MeanEdgeLength(points, polygons);
  // Stays null without usable reference normals, which sends the open pieces straight to the
  // function.
  vtkDataArray* referenceNormals = nullptr;
  vtkNew<vtkStaticPointLocator> locator;
  if (this->ReferencePolyData && this->ReferencePolyData->GetNumberOfPoints() > 0)
  {
    referenceNormals = NormalsOf(this->ReferencePolyData);
    if (referenceNormals)
    {
      locator->SetDataSet(this->ReferencePolyData);
      // Built before the votes begin, so the threads in ReferenceVote search a finished structure
      // instead of triggering its construction.
      locator->BuildLocator();
    }
  }
  const double radius =
    this->SearchRadius > 0.0 ? this->SearchRadius : AutomaticRadiusInEdgeLengths * meanEdge;
  for (vtkIdType piece = 0; piece < pieceCount; ++piece)
  {
    if (pieces.Closed[piece])
    {
      continue;
    }
    bool found = false;
    if (referenceNormals)
    {
      const double vote = ReferenceVote(
        points, polygons, pieces.Polygons[piece], locator, referenceNormals, radius, found);
      facing[piece] = (this->ReferenceNormalsPointOutwards ? 1 : -1) * Sign(vote);
    }
    // The function is a fallback for pieces with no reference point in range. Once a reference
    // point was found its vote stands, even a tie of 0.
    if (!found && this->OutsideFunction)
    {
      const double vote = FunctionVote(points, polygons, pieces.Polygons[piece],
        this->OutsideFunction, FunctionStepInEdgeLengths * meanEdge);
      facing[piece] = (this->FunctionPositiveOutside ? 1 : -1) * Sign(vote);
    }
  }

  // Reverse the polygons of the pieces that face inside, with their normals.
  std::vector<bool> reversePolygon(polygons.Size(), false);
  for (vtkIdType p = 0; p < polygons.Size(); ++p)
  {
    reversePolygon[p] = facing[pieces.PieceOfPolygon[p]] < 0;
  }
  for (vtkIdType piece = 0; piece < pieceCount; ++piece)
  {
    // The comparison adds 1 for a reversed piece and 0 otherwise; undecided pieces do not count.
    this->NumberOfReversedPieces += facing[piece] < 0;
  }
  // With nothing to turn, the deep copy is already the result.
  if (this->NumberOfReversedPieces == 0)
  {
    return 1;
  }
  vtkNew<vtkCellArray> polys;
  // Reversal changes neither the number of polygons nor their corners, so the input's totals are
  // exact.
  polys->AllocateExact(polygons.Size(), static_cast<vtkIdType>(polygons.Ids.size()));
  std::vector<vtkIdType> corners;
  std::vector<bool> reversePoint(input->GetNumberOfPoints(), false);
  for (vtkIdType p = 0; p < polygons.Size(); ++p)
  {
    corners.assign(polygons.Corners(p), polygons.Corners(p) + polygons.Count(p));
    if (reversePolygon[p])
    {
      // Reversing the corner order, say 0 1 2 3 to 3 2 1 0, flips the normal while the outline
      // stays the same.
      std::reverse(corners.begin(), corners.end());
      for (const vtkIdType id : corners)
      {
        // Points are flagged here and negated later in a single pass. Negating on the spot would
        // flip a point once per polygon using it, and an even number of flips would undo itself.
        reversePoint[id] = true;
      }
    }
    // Unreversed polygons are inserted too, in their old positions, so cell data still matches its
    // cells.
    polys->InsertNextCell(static_cast<vtkIdType>(corners.size()), corners.data());
  }
  output->SetPolys(polys);

  // Looked up on the output, so the values changed are those of the copy.
  if (vtkDataArray* pointNormals = NormalsOf(output))
  {
    for (vtkIdType id = 0; id < output->GetNumberOfPoints(); ++id)
    {
      if (reversePoint[id])
      {
        for (int k = 0; k < 3; ++k)
        {
          pointNormals->SetComponent(id, k, -pointNormals->GetComponent(id, k));
        }
      }
    }
  }
  vtkDataArray* cellNormals = output->GetCellData()->GetNormals();
  // Polygons follow the vertices and lines in the cell numbering.
  const vtkIdType firstPolygon = input->GetNumberOfVerts() + input->GetNumberOfLines();
  // The tuple count must match all cells, since the index below is offset past vertices and lines:
  // with 2 vertices and 3 lines, polygon 0 is cell 5.
  if (cellNormals && cellNormals->GetNumberOfComponents() == 3 &&
      cellNormals->GetNumberOfTuples() == input->GetNumberOfCells())
  {
    for (vtkIdType p = 0; p < polygons.Size(); ++p)
    {
      if (reversePolygon[p])
      {
        for (int k = 0; k < 3; ++k)
        {
          cellNormals->SetComponent(
            firstPolygon + p, k, -cellNormals->GetComponent(firstPolygon + p, k));
        }
      }
    }
  }
  return 1;
}

}
