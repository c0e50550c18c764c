#ifndef TESSELA_VTKIMPLICITICPTRANSFORM_H
#define TESSELA_VTKIMPLICITICPTRANSFORM_H

// vtkImplicitICPTransform: a rigid (or, through its landmark transform, similarity or affine)
// linear transform that aligns a point set, the Source, to a surface given implicitly as the zero
// level of the Target function, by iterative closest points (Besl and McKay 1992). Each iteration
// pairs the current source points with their projections onto the zero level, fits the landmark
// transform to the pairs, moves the points and accumulates the increment, until
// MaximumNumberOfIterations fits are made or, with CheckMeanDistance, an iteration moves the
// points by no more than MaximumMeanDistance.
//
// A point is paired only when its projection succeeds and lands on the zero level within
// ProjectionTolerance; a projection that gives up would otherwise pair the point with itself and
// pull the fit towards no motion. An iteration without a single pair stops the update with a
// message and the identity as result (the source stays where it was), and NumberOfPairs is 0.
//
// The three projection limits are lengths in the source's units. Their defaults suit scans in
// millimetres with a point spacing near 1; callers that know the spacing of their data scale them
// (and MaximumMeanDistance) with it, so that scans in metres align as well as scans in
// millimetres.
//
// Properties (defaults in brackets):
//   Source                     the points to align; reference-counted [none]
//   Target                     the surface as the zero level of the function; reference-counted
//                              [none]
//   TargetGradient             which way the target's reported gradient points, so that the
//                              projection steps downhill; Downhill is a vtkImplicitVolume's (and
//                              its sums' and transforms'), Uphill an analytic function's
//                              [Downhill]
//   MaximumNumberOfIterations  fit limit [50]
//   NumberOfIterations         fits made by the last update (read only)
//   CheckMeanDistance          measure each iteration's mean point move and stop on it [off]
//   MeanDistanceMode           0 root mean square, 1 mean absolute value [0]
//   MaximumMeanDistance        stop threshold of the mean move, length units [0.01]
//   MeanDistance               mean move of the last iteration that measured it (read only)
//   MaximumNumberOfLandmarks   at most this many source points are used, taken at an even
//                              stride; 0 or less uses every point [200]
//   StartByMatchingCentroids   stored and printed only; the iteration does not use it [off]
//   LandmarkTransform          fits each iteration's pairs; owned, created by the constructor
//   ProjectionTolerance        largest |function value| at which a projected point counts as on
//                              the zero level, length units [0.1]
//   MaximumProjectionDistance  farthest a point may move in its projection, length units
//                              [10000]
//   ProjectionValueLimit       largest |function value| at which a point is still projected;
//                              farther points sit out that iteration [50]
//   NumberOfPairs              pairs fitted in the last iteration of the last update (read only)

#include "remesh/GradientDirection.h"

#include <vtkLinearTransform.h>

class vtkDataSet;
class vtkImplicitFunction;
class vtkLandmarkTransform;

namespace tessela
{

class vtkImplicitICPTransform : public vtkLinearTransform
{
public:
  static vtkImplicitICPTransform* New();
  vtkTypeMacro(vtkImplicitICPTransform, vtkLinearTransform);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  void SetSource(vtkDataSet* source);
  void SetTarget(vtkImplicitFunction* target);
  vtkGetObjectMacro(Source, vtkDataSet);
  vtkGetObjectMacro(Target, vtkImplicitFunction);

  void SetTargetGradient(GradientDirection direction);
  GradientDirection GetTargetGradient() const { return this->TargetGradient; }

  vtkSetMacro(MaximumNumberOfIterations, int);
  vtkGetMacro(MaximumNumberOfIterations, int);

  vtkGetMacro(NumberOfIterations, int);

  vtkSetMacro(CheckMeanDistance, vtkTypeBool);
  vtkGetMacro(CheckMeanDistance, vtkTypeBool);
  vtkBooleanMacro(CheckMeanDistance, vtkTypeBool);

  enum MeanDistanceModes
  {
    RMS = 0,
    AbsoluteValue = 1
  };
  vtkSetClampMacro(MeanDistanceMode, int, RMS, AbsoluteValue);
  vtkGetMacro(MeanDistanceMode, int);
  void SetMeanDistanceModeToRMS() { this->SetMeanDistanceMode(RMS); }
  void SetMeanDistanceModeToAbsoluteValue() { this->SetMeanDistanceMode(AbsoluteValue); }
  const char* GetMeanDistanceModeAsString() const;

  vtkSetMacro(MaximumMeanDistance, double);
  vtkGetMacro(MaximumMeanDistance, double);

  vtkGetMacro(MeanDistance, double);

  vtkSetMacro(MaximumNumberOfLandmarks, int);
  vtkGetMacro(MaximumNumberOfLandmarks, int);

  vtkSetMacro(StartByMatchingCentroids, vtkTypeBool);
  vtkGetMacro(StartByMatchingCentroids, vtkTypeBool);
  vtkBooleanMacro(StartByMatchingCentroids, vtkTypeBool);

  vtkGetObjectMacro(LandmarkTransform, vtkLandmarkTransform);

  vtkSetMacro(ProjectionTolerance, double);
  vtkGetMacro(ProjectionTolerance, double);
  vtkSetMacro(MaximumProjectionDistance, double);
  vtkGetMacro(MaximumProjectionDistance, double);
  vtkSetMacro(ProjectionValueLimit, double);
  vtkGetMacro(ProjectionValueLimit, double);

  vtkGetMacro(NumberOfPairs, vtkIdType);

  // Source and target are of different kinds and cannot swap, so the inverse runs the same
  // alignment and inverts its matrix.
  void Inverse() override;

  vtkAbstractTransform* MakeTransform() override;

  vtkMTimeType GetMTime() override;

  // The source points used by an update: every point when MaximumNumberOfLandmarks is 0 or less
  // or not below the point count, else the points at the stride N / MaximumNumberOfLandmarks
  // (integer division), N / stride of them.
  static vtkIdType LandmarkStride(vtkIdType numberOfPoints, int maximumNumberOfLandmarks);

  vtkImplicitICPTransform(const vtkImplicitICPTransform&) = delete;
  void operator=(const vtkImplicitICPTransform&) = delete;

protected:
  vtkImplicitICPTransform();
  ~vtkImplicitICPTransform() override;

  void InternalUpdate() override;
  void InternalDeepCopy(vtkAbstractTransform* transform) override;

  vtkDataSet* Source = nullptr;
  vtkImplicitFunction* Target = nullptr;
  GradientDirection TargetGradient = GradientDirection::Downhill;
  int MaximumNumberOfIterations = 50;
  int NumberOfIterations = 0;
  vtkTypeBool CheckMeanDistance = 0;
  int MeanDistanceMode = RMS;
  double MaximumMeanDistance = 0.01;
  double MeanDistance = 0.0;
  int MaximumNumberOfLandmarks = 200;
  vtkTypeBool StartByMatchingCentroids = 0;
  vtkLandmarkTransform* LandmarkTransform = nullptr;
  double ProjectionTolerance = 0.1;
  double MaximumProjectionDistance = 10000.0;
  double ProjectionValueLimit = 50.0;
  vtkIdType NumberOfPairs = 0;
  // Set by Inverse(): the update inverts the fitted matrix.
  bool Inverted = false;
};

}

#endif
