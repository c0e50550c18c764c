#ifndef TESSELA_CQUILLREMESHING_H
#define TESSELA_CQUILLREMESHING_H

// CQuillRemeshing: turns a badly shaped triangle surface (typically a raw marching-cubes level
// set) into an even triangle mesh whose edges approach a goal length, keeping the vertices on
// the zero level of an implicit function.
//
// Method: isotropic remeshing after Botsch and Kobbelt, "A remeshing approach to
// multiresolution modeling" (2004), on the half-edge kernel HMesh::Manifold. The surface is
// converted into the kernel, then ten iterations run: split long edges (each split also cuts
// both neighbouring triangles at their centroids), collapse short edges, collapse short feature
// edges, valence-equalising flips, area-weighted tangential relaxation, feature smoothing,
// min-angle flips and projection onto the zero level; the result is converted back to plain
// triangles. Open boundaries and creases (adjacent face normals more than about 143 degrees
// apart) are features: interior collapses never touch them and they slide only along their
// feature neighbours.
//
// With goal length L an edge is split when it is at least (4/3) L long and collapsed when it is
// shorter than 0.8 L, unless the collapse would leave a neighbour farther than (4/3) L from the
// merged vertex. Three entry points:
//  - RemeshUniform: L = targetLength * factor; a damped Newton-like projection (half a step
//    along the normalised gradient per iteration).
//  - RemeshBisection: L = targetLength; a ternary search along the gradient line for the
//    smallest absolute function value (suits unsigned distance fields too).
//  - RemeshAdaptive: L varies over space, read from the double point scalars of a target point
//    set (the scalar of the nearest target point).
// A targetLength of 0 or less means: the mean edge length of the input surface. The three forms
// differ only in their schedule (where the goal comes from, how and when the vertices are
// projected, when the valence flips start, whether features guide the relaxation); they share
// the set-up, the iteration loop and the closing steps.
//
// Separate connected parts of the surface (the objects of a scene, islands of a noisy scan) are
// remeshed side by side on all threads: no step reaches from one part into another, each part
// keeps the order of its items, and equal flip gains are ordered by halfedge id, so every part
// comes out exactly as if it were remeshed alone, and the result does not depend on the number
// of threads. The parts come back one after the other in the order of their first vertex, and
// the iteration lines print the sums of the parts' counts.
//
// A surface of more than FacesPerCell faces (uniform forms) is instead cut into cells of at most
// that many faces by halving its face centroids at the median, longest side first; every cell
// is remeshed on one thread with its borders to the other cells fixed (its border vertices are
// neither moved nor removed, its border edges not split), the cells are joined again exactly
// along those borders, and a band of SeamRings rings either side of every border is remeshed
// once more as one mesh with its own border to the cells' interiors fixed. The cells depend only
// on the surface, so this result too is the same on any number of threads. A volume function is
// copied for every cell, so that the projections need no shared scratch state.
//
// The implicit function is any vtkImplicitFunction whose zero level is the wanted surface. The
// caller says which way its reported gradient points (GradientDirection): analytic toolkit
// functions report the gradient of increasing values, vtkImplicitVolume that of decreasing ones,
// and a wrapper reports what its parts do. The projections step downhill, towards the zero level
// from either side.
//
// Progress goes to standard output as one line per iteration ("It#0 Split(..)Collapse(..,..)
// ..."), errors as one line on standard error with a false result. The input is never modified;
// the output is overwritten (triangles only, no arrays) only when an entry point succeeds.
// Lengths are in the units of the input coordinates.

#include "remesh/GradientDirection.h"
#include "remesh/ItemID.h"
#include "remesh/Vec3d.h"

#include <vtkSmartPointer.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <utility>
#include <vector>

class vtkDataArray;
class vtkImplicitFunction;
class vtkPolyData;
class vtkStaticPointLocator;
namespace HMesh
{
class Manifold;
}

namespace tessela
{

class CQuillRemeshing
{
public:
  // Number of remeshing iterations of every entry point.
  static constexpr int NumberOfIterations = 10;

  // A copy of a volume function with scratch state of its own, for one more thread; null when
  // the function is no plain vtkImplicitVolume (another kind, or one with a transform), whose
  // evaluation may keep state shared by the threads, so that it must be used by one thread at a
  // time.
  static vtkSmartPointer<vtkImplicitFunction> CopyForThread(vtkImplicitFunction* function);
  // The uniform forms remesh a surface of more faces than FacesPerCell in cells of at most that
  // many faces, side by side on all threads (see Run in the source). The default keeps the seam
  // bands, which are remeshed once more on one thread, near a tenth of the surface.
  static constexpr std::uint64_t DefaultFacesPerCell = 50000;
  // Width of the seam band around the cells' borders, in rings of edges on either side.
  static constexpr int SeamRings = 3;
  // Edges at least this many goal lengths long are split (the double nearest to 4/3).
  static constexpr double SplitFactor = 1.3333333333333333;
  // Edges shorter than this many goal lengths are collapsed.
  static constexpr double CollapseFactor = 0.8;
  // Tolerance (input length units) under which input points are taken as one point.
  static constexpr double StitchTolerance = 1e-8;
  // A feature vertex whose two feature neighbours are seen under more than this angle (degrees)
  // lies on a nearly straight feature line and may be collapsed or smoothed along it.
  static constexpr double StraightFeatureAngle = 170.0;
  // Dot product of adjacent unit face normals below which the edge is a crease (about 143°).
  static constexpr double CreaseNormalDot = -0.8;
  // Dot product of adjacent unit face normals at or below which the edge counts as folded.
  static constexpr double FoldedNormalDot = -0.5;
  // Smallest allowed dot of the two triangle normals after a min-angle flip (dimensionless).
  static constexpr float MinAngleFlipThreshold = 0.9f;
  // Weight of the tangential relaxation (dimensionless) and its passes per iteration.
  static constexpr float RelaxationWeight = 0.5f;
  static constexpr int RelaxationPasses = 1;
  // Iterations from which RemeshAdaptive runs the valence flips.
  static constexpr int AdaptiveFirstValenceIteration = 6;
  // The uniform form's projections stop when |F| falls below this many goal lengths: near
  // enough to the level set for the next iteration's steps.
  static constexpr double DefaultProjectionTolerance = 0.1;
  // A closing tolerance for runs whose result should lie on the level set itself: a vertex left
  // a tenth of the goal off would carry that error into the result, where it was the largest
  // part of the distance from the data to the surface on smooth objects.
  static constexpr double PreciseProjectionTolerance = 0.001;
  // Function values whose magnitude exceeds this count as a failed projection.
  static constexpr double ProjectionValueLimit = 1e8;

  // Where the goal edge length of the steps comes from: one fixed length (uniform form) or the
  // target data at each place (adaptive form, after SetTargetData).
  struct GoalLength
  {
    double Length = 0.0; // input length units; used by the uniform form
    bool Adaptive = false;
  };

  CQuillRemeshing();
  virtual ~CQuillRemeshing();
  CQuillRemeshing(const CQuillRemeshing&) = delete;
  CQuillRemeshing& operator=(const CQuillRemeshing&) = delete;

  // --- entry points --------------------------------------------------------------------------

  // Every entry point takes the implicit function with the direction of the gradient it reports.

  // Uniform goal length targetLength * factor (targetLength <= 0: the mean input edge length),
  // projection by ProjectPointToZeroLevel at the end of every iteration.
  bool RemeshUniform(vtkImplicitFunction* function,
    GradientDirection gradient,
    vtkPolyData* input,
    vtkPolyData* output,
    double targetLength,
    double factor);

  // Uniform goal length targetLength (<= 0: the mean input edge length), projection by
  // ProjectPointByTernarySearch at the start of every iteration; features (boundaries and
  // creases) also guide the relaxation.
  bool RemeshBisection(vtkImplicitFunction* function,
    GradientDirection gradient,
    vtkPolyData* input,
    vtkPolyData* output,
    double targetLength);

  // RemeshUniform with the boundary of the input kept exactly: its vertices are neither moved
  // nor removed and its edges are not split, so that surfaces remeshed apart still fit together
  // along a shared border. Interior vertices next to the boundary are remeshed as usual.
  bool RemeshKeepingBoundary(vtkImplicitFunction* function,
    GradientDirection gradient,
    vtkPolyData* input,
    vtkPolyData* output,
    double targetLength,
    double factor);

  // Goal length at each place = the double point scalar of the nearest point of target;
  // projection by ProjectPointToZeroLevel scaled by the mean input edge length; valence flips
  // from iteration AdaptiveFirstValenceIteration on.
  bool RemeshAdaptive(vtkImplicitFunction* function,
    GradientDirection gradient,
    vtkPolyData* input,
    vtkPolyData* target,
    vtkPolyData* output);

  // Tolerance (goal lengths) of the uniform forms' last projection, the one that places the
  // result; DefaultProjectionTolerance, as every other projection, unless set finer (then the
  // last projection is followed by one more pass of angle flips). Values are clamped to
  // (0, DefaultProjectionTolerance].
  void SetClosingProjectionTolerance(double goalLengths)
  {
    this->ClosingProjectionTolerance = goalLengths > 0.0
                                         ? std::min(goalLengths, DefaultProjectionTolerance)
                                         : DefaultProjectionTolerance;
  }
  double GetClosingProjectionTolerance() const { return this->ClosingProjectionTolerance; }

  // Cells of the parallel remeshing (faces); a smaller value suits tests of the cells.
  void SetFacesPerCell(std::uint64_t faces)
  {
    this->FacesPerCell = std::max<std::uint64_t>(faces, 1);
  }
  std::uint64_t GetFacesPerCell() const { return this->FacesPerCell; }

  // --- conversions ---------------------------------------------------------------------------

  // Fills mesh with the polygons of input (each with its own corners, then coincident boundary
  // vertices closer than StitchTolerance are merged and boundary edges glued). Vertex, line and
  // strip cells are ignored, and so are polygons with fewer than three corners or a repeated
  // point id. Fails, with one line on standard error and mesh unchanged, when input has no
  // points, a non-finite coordinate, no usable polygon or more polygon corners than
  // FitsMeshKernel allows.
  bool VTK2QuillFaceByFace(vtkPolyData* input, HMesh::Manifold& mesh);

  // True when a surface whose polygons have this many corners in all can be remeshed: every
  // corner gives two halfedges, and the remeshing may split the surface to several times its
  // size, all within the kernel's 32-bit ids.
  static bool FitsMeshKernel(std::uint64_t corners);
  // The most triangles a remeshed surface can have: each triangle has three corners, each
  // corner two halfedges (its own and its twin), all within the kernel's 32-bit ids.
  static std::uint64_t MostTriangles();

  // Overwrites output with the live vertices (in id order) and the live triangular faces of
  // mesh; faces with other than three corners are dropped.
  void Quill2VTK(const HMesh::Manifold& mesh, vtkPolyData* output);

  // --- steps (each prints its tag and counts without a line break) ----------------------------

  // Splits every face edge at least SplitFactor * L long (L at the edge midpoint) and cuts both
  // neighbouring faces at their centroids. Works on a snapshot of the halfedges, so new edges
  // wait for the next call. Returns the number of split edges.
  int SplitLongEdges(HMesh::Manifold& mesh, const GoalLength& goal);

  // Collapses edges between non-feature vertices shorter than CollapseFactor * L, unless a
  // neighbour of either end lies farther than SplitFactor * L from the edge midpoint (a
  // refusal). Repeats passes until one collapses nothing. Returns {collapses, refusals}.
  std::pair<int, int> CollapseShortEdges(HMesh::Manifold& mesh, const GoalLength& goal);

  // One pass over the feature vertices with exactly two feature neighbours: a vertex lying
  // nearly straight between them (more than StraightFeatureAngle), whose neighbours are at most
  // SplitFactor * L apart and whose edge to the nearer of them is shorter than
  // CollapseFactor * L, is merged into that neighbour (L at the vertex). Returns {collapses,
  // refusals}; the uniform form counts as refusals the spans too long to close, the adaptive
  // form also the straight vertices it could not collapse.
  std::pair<int, int> CollapseShortBoundaryEdges(HMesh::Manifold& mesh, const GoalLength& goal);

  // Moves every feature vertex lying nearly straight between its two feature neighbours to their
  // midpoint (all moves decided from the positions before the step). Returns the count moved.
  int BoundarySmoothing(HMesh::Manifold& mesh);

  // --- supporting operations -----------------------------------------------------------------

  // True when v lies on a boundary or on a crease (some edge around it has adjacent face normals
  // with a dot product below CreaseNormalDot).
  static bool IsFeatureVertex(const HMesh::Manifold& mesh, HMesh::VertexID v);

  // Sum over the faces around v of the squared distance of x from the plane through v with that
  // face's normal; rounded to single precision. Squared input length units.
  static double PlaneDeviation(const HMesh::Manifold& mesh,
    HMesh::VertexID v,
    const HMesh::Vec3d& x);

  // Builds the nearest-point lookup over target for TargetLengthAt. Fails with "No scalars to
  // use for target length" on standard error when target has no points or its point scalars are
  // missing or not doubles.
  bool SetTargetData(vtkPolyData* target);
  // Forgets the target data.
  void ReleaseTargetData();

  // The point scalar of the target point nearest to x (input length units). A value that is 0
  // (or negative, or not a number) cannot be a length: it is reported on standard error and 1
  // is used. Needs SetTargetData.
  double TargetLengthAt(const double x[3]);

  // Moves p towards the zero level of function by half steps along the normalised descent
  // direction (the reported gradient, negated when it points uphill), keeping the best point met.
  // Fails when |F(p)| exceeds valueLimit, when a step more than doubles |F| or it exceeds
  // ProjectionValueLimit, or when the accepted point lies farther than maxDistance from p. Returns
  // true with q = p when |F(p)| <= tolerance. tolerance is in function units, maxDistance in length
  // units.
  static bool ProjectPointToZeroLevel(vtkImplicitFunction* function,
    GradientDirection gradient,
    const double p[3],
    double tolerance,
    double maxDistance,
    double valueLimit,
    int maxIterations,
    double q[3]);

  // Ternary search on the line from p along the descent direction (the unnormalised negative
  // gradient, t in [0, 3 F(p)]) for the smallest |F|; stops early when |F| <= tolerance
  // (function units). Fails only on a zero gradient or |F(p)| > 1e100.
  static bool ProjectPointByTernarySearch(vtkImplicitFunction* function,
    GradientDirection gradient,
    const double p[3],
    double tolerance,
    double q[3]);

  // Number of halfedges between two faces whose unit normals have a dot product at or below
  // FoldedNormalDot (each folded edge counts twice, once per halfedge).
  static int VisualiseBadFaceNormals(const HMesh::Manifold& mesh);

private:
  enum class ProjectionKind
  {
    ZeroLevel,     // ProjectPointToZeroLevel with the uniform parameters
    ZeroLevelFine, // ProjectPointToZeroLevel with the adaptive parameters
    TernarySearch  // ProjectPointByTernarySearch
  };

  // How one run goes: the entry points differ only in their schedules.
  struct Schedule
  {
    // Goal from the target data at each place (SetTargetData) instead of one length.
    bool Adaptive;
    ProjectionKind Projection;
    // Project at the start of every iteration instead of at its end.
    bool ProjectFirst;
    // The valence flips run from this iteration on.
    int FirstValenceIteration;
    // Boundaries and creases slide only along their feature neighbours in the relaxation (this
    // form prints no tag); otherwise only boundaries do.
    bool FeaturesGuideRelaxation;
    // Print "BadNorms " and the fold count at the end of every iteration.
    bool ReportFoldsEachIteration;
    // The boundary vertices and edges of the input stay exactly as they are.
    bool FixBoundary;
    // The goal of the uniform forms: TargetLength * Factor, where a TargetLength <= 0 stands for
    // the mean edge length of the converted input.
    double TargetLength;
    double Factor;
    // The target data of the adaptive form.
    vtkPolyData* Target;
  };
  // The entry points' schedules, without their goals.
  static const Schedule UniformSchedule;
  static const Schedule BisectionSchedule;
  static const Schedule AdaptiveSchedule;

  // The one path of all entry points: checks, conversion, goal, ten iterations of the steps in
  // the schedule's order, closing steps.
  bool Run(const Schedule& schedule,
    vtkImplicitFunction* function,
    GradientDirection gradient,
    vtkPolyData* input,
    vtkPolyData* output);

  // The goal length at x for the given form.
  double GoalAt(const GoalLength& goal, const HMesh::Vec3d& x);

  // Replaces every vertex position by its projection where the projection succeeds; length
  // scales the projection's tolerance and reach. announce prints the step's tag first.
  // uniformTolerance is the tolerance of the uniform form's projection in goal lengths.
  static void ProjectToSurface(HMesh::Manifold& mesh,
    vtkImplicitFunction* function,
    GradientDirection gradient,
    ProjectionKind kind,
    double length,
    bool announce = true,
    double uniformTolerance = DefaultProjectionTolerance);

  // Checks the arguments shared by the entry points; one line on standard error when they fail.
  static bool CheckArguments(vtkImplicitFunction* function, vtkPolyData* output);
  // The end of every run: compact the mesh, report its edge length and folds, hand it back.
  void FinishRun(HMesh::Manifold& mesh, vtkPolyData* output);
  // The same for a surface remeshed in separate parts: the parts are handed back one after the
  // other, in the order of their lowest vertex id in the converted input.
  void FinishRun(std::vector<HMesh::Manifold>& parts, vtkPolyData* output);

  // Whether the steps print their tags and counts; a run over several parts prints the sums
  // instead.
  bool PrintSteps = true;
  // Where the steps' messages go: standard output, or a part's buffer, printed after the step
  // in the order of the parts so that the text does not depend on the threads.
  std::ostream* Messages = &std::cout;

  std::uint64_t FacesPerCell = DefaultFacesPerCell;
  double ClosingProjectionTolerance = DefaultProjectionTolerance;

  vtkSmartPointer<vtkStaticPointLocator> TargetLocator;
  vtkSmartPointer<vtkDataArray> TargetScalars;
  // Number of times TargetLengthAt fell back to its default (each one printed a message).
  std::uint64_t TargetFallbacks = 0;
};

}

#endif
