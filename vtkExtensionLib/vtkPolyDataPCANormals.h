#ifndef TESSELA_VTKPOLYDATAPCANORMALS_H
#define TESSELA_VTKPOLYDATAPCANORMALS_H

// vtkPolyDataPCANormals: estimates an unoriented normal for every point of a cloud by principal
// component analysis of its neighbourhood (Hoppe et al., "Surface reconstruction from
// unorganized points", SIGGRAPH 1992), and drops the points whose neighbourhood is not
// surface-like.
//
// For each point the neighbours (all points within SearchRadius, or the NumberOfNeighbours
// closest) other than the point itself give a centroid and a covariance matrix; the eigenvector
// of the smallest eigenvalue is the normal, with whatever sign the solver returns (the voting
// filter orients it). A point is dropped, and counted under the first test that rejects it, when
//   - fewer than 4 neighbours (itself included) are found,
//   - the eigenvalue sum is not positive (all neighbours coincide),
//   - the smallest eigenvalue is MaxThirdEigenvaluePercent or more of the sum (not planar),
//   - its distance to the plane through the centroid is MaxPlaneDistance or more (an outlier).
// A report of the counts goes to standard output.
//
// Output: a new cloud of the accepted points in input order, one vertex cell per point, unit
// normals in the double array "Normals" and an unnamed double scalar per point (the plane
// distance, or the third-eigenvalue percentage). Only the input's point coordinates are used.
//
// Properties:
//   SearchRadius               neighbourhood radius in radius mode, model units (mm); 1.0.
//   NumberOfNeighbours         neighbours in count mode, the point itself included; 5.
//   SearchMode                 0 = within SearchRadius, 1 = NumberOfNeighbours closest; 0.
//   MaxThirdEigenvaluePercent  rejection level of the smallest eigenvalue, percent of the sum; 20.
//   MaxPlaneDistance           rejection level of the distance to the fitted plane, model
//                              units; 1.0.
//   PlaneDistanceAsScalar      1 = scalar is the plane distance, 0 = the eigenvalue percentage; 1.
//   AdaptiveRadius             radius mode only: when on, a neighbourhood that cannot carry a
//                              plane (fewer than 8 ids, or points along one line such as a single
//                              scan row, second eigenvalue below 5 % of the first) is searched
//                              again with the radius grown by 1.5, up to 4 times (about 5 x
//                              SearchRadius). Scanners sample along rows much more densely than
//                              across them, and random samples leave gaps, so one radius from
//                              the mean spacing misses the surface at many points; off.
//   KeepNonPlanarPoints        when on, a point that fails only the planarity test (thin parts,
//                              sharp features, strong noise) is still output with its normal when
//                              it passes the plane-distance test; it is counted under the
//                              planarity test and once more in an extra report line. The voting
//                              filter orients such points by their neighbours; off.
//
// The points are fitted on the threads of the parallel stages (GetNumberOfThreads), a window of
// points at a time, and the output is assembled in input order: it does not depend on the number
// of threads.
//
// Input with non-finite coordinates, or a non-finite or negative radius in radius mode, fails the
// request with an error; an empty input gives an empty output.

#include <vtkPolyDataAlgorithm.h>

class vtkIdList;
class vtkPoints;

namespace tessela
{

class CPointNeighbourSearch;

class vtkPolyDataPCANormals : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataPCANormals* New();
  vtkTypeMacro(vtkPolyDataPCANormals, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkGetMacro(SearchRadius, double);
  vtkSetMacro(SearchRadius, double);
  vtkGetMacro(NumberOfNeighbours, int);
  vtkSetMacro(NumberOfNeighbours, int);
  // The fewest neighbours (the point itself included) a plane can be fitted to: the point and
  // three others. A smaller NumberOfNeighbours leaves every point without a normal.
  static constexpr int MinimumNumberOfNeighbours = 4;
  vtkGetMacro(MaxPlaneDistance, double);
  vtkSetMacro(MaxPlaneDistance, double);
  vtkGetMacro(MaxThirdEigenvaluePercent, double);
  vtkSetMacro(MaxThirdEigenvaluePercent, double);
  vtkSetClampMacro(PlaneDistanceAsScalar, int, 0, 1);
  vtkGetMacro(PlaneDistanceAsScalar, int);
  vtkSetClampMacro(SearchMode, int, 0, 1);
  vtkGetMacro(SearchMode, int);
  vtkSetMacro(AdaptiveRadius, int);
  vtkGetMacro(AdaptiveRadius, int);
  vtkBooleanMacro(AdaptiveRadius, int);
  vtkSetMacro(KeepNonPlanarPoints, int);
  vtkGetMacro(KeepNonPlanarPoints, int);
  vtkBooleanMacro(KeepNonPlanarPoints, int);

  vtkPolyDataPCANormals(const vtkPolyDataPCANormals&) = delete;
  void operator=(const vtkPolyDataPCANormals&) = delete;

protected:
  vtkPolyDataPCANormals() = default;
  ~vtkPolyDataPCANormals() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  // What the plane fit of one point gave.
  struct PointFit
  {
    enum Kind
    {
      NotEnoughNeighbours,
      BadEigenvalues,
      ThirdEigenvalueDropped,
      ThirdEigenvalueKept,
      PlaneDistance,
      Accepted
    };
    Kind Outcome = NotEnoughNeighbours;
    double Normal[3] = { 0.0, 0.0, 0.0 };
    double Scalar = 0.0;
    long long Used = 0; // neighbours besides the point itself
  };
  // Finds the neighbourhood of point i (at p) and fits its plane; safe to call from several
  // threads at once.
  void FitPoint(const CPointNeighbourSearch& search,
    vtkPoints* inputPoints,
    vtkIdType i,
    const double p[3],
    vtkIdList* ids,
    PointFit& fit) const;

  double SearchRadius = 1.0;
  int NumberOfNeighbours = 5;
  int SearchMode = 0;
  double MaxThirdEigenvaluePercent = 20.0;
  double MaxPlaneDistance = 1.0;
  int PlaneDistanceAsScalar = 1;
  int AdaptiveRadius = 0;
  int KeepNonPlanarPoints = 0;
};

}

#endif
