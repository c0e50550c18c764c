#ifndef TESSELA_VTKPOLYDATAORIENTNORMALSBYVOTING_H
#define TESSELA_VTKPOLYDATAORIENTNORMALSBYVOTING_H

// vtkPolyDataOrientNormalsByVoting: gives the unoriented normals of a point cloud consistent
// signs and removes small disconnected groups of points (noise, outliers).
//
// Method: points are grouped into cliques by breadth-first growth over radius neighbourhoods; a
// neighbour joins when its normal lies within MaxAngle of the current member's normal up to
// sign, and is negated on joining when it pointed the other way, so normals are consistent
// inside a clique. Each clique then gets its sign as a whole by a vote: with ReferencePolyData,
// each member asks the closest reference point's normal and the majority wins (a tie keeps the
// sign); without one, the clique is negated when moving every point one unit along its normal
// spreads the points further from their centroid, so that normals of a curved patch point to
// its concave side. Finally cliques of MinCliqueSize points or fewer are dropped, or only the
// largest clique is kept.
//
// Output: a copy of the input with the negated normals and the clique label of every point as
// active scalars; after pruning, a new cloud of the kept points (vertex cells, "Normals" and,
// unless only the largest clique is kept, the ordinal of the kept clique as scalars).
//
// Properties:
//   SearchRadius      radius of the neighbourhood in which cliques grow, model units; 1.0.
//   MaxAngle          largest angle between two normals (folded to 0..90) for two points to
//                     join one clique, degrees; 15.
//   MinCliqueSize     when > 0, cliques of this many points or fewer are dropped (or all but the
//                     largest); 0 or less keeps every point. Default 5.
//   LargestCliqueOnly keep only the largest clique (while MinCliqueSize > 0); off.
//   ReferencePolyData cloud or mesh whose point normals decide each clique's sign; not owned,
//                     the caller keeps it alive; none.
//   PruneBySupport    replaces the pruning by clique size (while MinCliqueSize > 0 and not
//                     LargestCliqueOnly): off. A noisy surface, thin parts and creases split into
//                     many small cliques, and a small separate object is small against the whole
//                     cloud, so dropping cliques by their share of the points drops real data.
//                     With this switch on, the cliques and the points that joined none are
//                     grouped into parts: pieces that lie within SearchRadius of each other. The
//                     pieces of a part get consistent signs across their contacts, strongest
//                     contact first (a maximum spanning tree over the pieces, as Hoppe et al. 1992
//                     do over points): two neighbouring points p, q agree when their normals,
//                     projected onto the plane normal to q - p, point the same way, which also
//                     holds across a crease, where the normals themselves are at right angles. The
//                     part then takes one sign by the vote above over all its points. A part is
//                     kept when it is real data by its support: at least MinPartPoints points
//                     spread over at least MinPartExtent (bounding-box diagonal, model units); a
//                     smaller isolated group is noise and is dropped. Kept points carry the ordinal
//                     of their piece as scalars.
//   MinPartPoints     fewest points of a kept part; 10.
//   MinPartExtent     smallest bounding-box diagonal of a kept part, model units; 0.
//
// Threads: with PruneBySupport the cliques grow in blocks of about 16,000 points that lie close
// together (runs of the neighbour search's spatial order), one block per parallel item: a clique
// stops at its block's border, and the contacts between pieces join what the borders cut, so
// the whole growth runs on every thread. The neighbours that the growth did not take (in another
// block, in another clique or turned away by the angle) are kept, about one per point, so the
// contacts need no second search; they are summed by bands of pieces on all threads, each sum in
// point order. Without PruneBySupport the cliques are final and cannot be cut: the growth is one
// breadth-first pass whose queued points' neighbourhoods are gathered on the other threads while
// one thread takes the batch before them. The reference lookups of a vote run in parallel too.
// The blocks, bands and batches do not depend on the number of threads, so neither does the
// output.

#include <vtkPolyDataAlgorithm.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class vtkPoints;

namespace tessela
{

class vtkPolyDataOrientNormalsByVoting : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataOrientNormalsByVoting* New();
  vtkTypeMacro(vtkPolyDataOrientNormalsByVoting, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkGetMacro(SearchRadius, double);
  vtkSetMacro(SearchRadius, double);
  vtkGetMacro(MaxAngle, double);
  vtkSetMacro(MaxAngle, double);
  vtkGetMacro(MinCliqueSize, int);
  vtkSetMacro(MinCliqueSize, int);
  vtkSetMacro(LargestCliqueOnly, int);
  vtkGetMacro(LargestCliqueOnly, int);
  vtkBooleanMacro(LargestCliqueOnly, int);
  vtkSetMacro(ReferencePolyData, vtkPolyData*);
  vtkGetMacro(ReferencePolyData, vtkPolyData*);
  vtkSetMacro(PruneBySupport, int);
  vtkGetMacro(PruneBySupport, int);
  vtkBooleanMacro(PruneBySupport, int);
  vtkSetMacro(MinPartPoints, int);
  vtkGetMacro(MinPartPoints, int);
  vtkSetMacro(MinPartExtent, double);
  vtkGetMacro(MinPartExtent, double);

  vtkPolyDataOrientNormalsByVoting(const vtkPolyDataOrientNormalsByVoting&) = delete;
  void operator=(const vtkPolyDataOrientNormalsByVoting&) = delete;

protected:
  vtkPolyDataOrientNormalsByVoting() = default;
  ~vtkPolyDataOrientNormalsByVoting() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  // Clique growth, sign vote and pruning on the output copy.
  void OrientAndPrune(vtkPolyData* output);
  // Negates whole cliques by the reference vote or, without usable reference normals, the
  // geometric vote.
  void VoteCliqueSigns(const std::vector<std::vector<vtkIdType>>& cliques,
    vtkPoints* points,
    std::vector<double>& normals);
  // Replaces the output by the kept cliques.
  void PruneCliques(const std::vector<std::vector<vtkIdType>>& cliques,
    vtkPolyData* output,
    const std::vector<double>& normals);

public:
  // The neighbours of each point that the clique growth did not take into the point's own
  // growth: those already in an earlier growth and those the angle turned away. Only these can
  // lie in another piece, so the contacts between pieces are found from them without searching
  // again. The list of point i is Ids[Start[i], Start[i] + Length[i]), in ascending order.
  struct ContactCandidates
  {
    std::vector<vtkIdType> Ids;
    std::vector<std::size_t> Start;
    std::vector<std::uint32_t> Length;
  };

protected:
  // Orients the pieces of each part consistently, votes each part's sign and replaces the output
  // by the parts with enough support (PruneBySupport).
  void OrientAndPruneParts(std::vector<std::vector<vtkIdType>> cliques,
    ContactCandidates candidates,
    vtkPolyData* output,
    std::vector<double>& normals);

  double SearchRadius = 1.0;
  double MaxAngle = 15.0;
  int MinCliqueSize = 5;
  int LargestCliqueOnly = 0;
  vtkPolyData* ReferencePolyData = nullptr;
  int PruneBySupport = 0;
  int MinPartPoints = 10;
  double MinPartExtent = 0.0;
};

}

#endif
