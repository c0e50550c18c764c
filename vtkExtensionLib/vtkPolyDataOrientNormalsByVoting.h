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

#include <vtkPolyDataAlgorithm.h>

#include <vector>

class vtkPoints;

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

  double SearchRadius = 1.0;
  double MaxAngle = 15.0;
  int MinCliqueSize = 5;
  int LargestCliqueOnly = 0;
  vtkPolyData* ReferencePolyData = nullptr;
};

#endif
