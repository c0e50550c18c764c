#ifndef TESSELA_VTKDISTANCEFIELDMRFREGULARISATION_H
#define TESSELA_VTKDISTANCEFIELDMRFREGULARISATION_H

// vtkDistanceFieldMRFRegularisation: regularises a signed distance field sampled on a regular
// voxel grid (one double per voxel) with a Markov-random-field prior. Every voxel is pulled
// towards a smooth configuration of its neighbours while a data term keeps it near the input
// value; the data weight of voxel v is t = GlobalBeta * w_v with local weights w in [0, 1], or
// GlobalBeta alone.
//
// Priors (the closed-form minimiser of one voxel given its neighbours, "voxel rule"):
// - 0 spline: the value that makes the discrete double Laplacian vanish, a weighted sum of the 24
//   voxels within distance 2 (faces 2/7, edges -1/21, distance-2 voxels -1/42), blended with the
//   data as (1 - t) S + t D_v.
// - 1 membrane: the mean of the six face neighbours, (1 - t) A + t D_v with t at most 1.
// - 2 uniform gradient: the root of smaller magnitude of (v-a)^2 + (v-b)^2 + (v-c)^2 = h^2 with
//   the backward neighbours a, b, c and spacing h (a unit-gradient, eikonal constraint), blended
//   as the membrane rule.
//
// Optimisers (one CMRFOptimiser strategy each, run by CDistanceFieldRegulariser):
// - Iterated conditional modes (Besag 1986): Gauss-Seidel sweeps of the voxel rule over a
//   shuffled visit order, until the RMS of the per-sweep change falls below RMSThreshold or
//   MaxIterations sweeps ran (CICMOptimiser). With ICMWithMemory a sweep revisits only voxels
//   next to a change (CICMWithMemoryOptimiser). With more than one thread and the spline prior
//   the sweep is a Jacobi iteration (a 5x5x5 convolution) split over asynchronous tasks
//   (CConvolutionICMOptimiser); it is damped by one half, the undamped Jacobi iteration of the
//   spline rule diverges for data weights below about 0.6. With the membrane or
//   uniform-gradient prior the sequential ICM runs even when more threads are available, since
//   only the spline rule has a threaded form.
// - Slab-ordered ICM (SlabOrderedICM, CSlabOrderedICMOptimiser): Gauss-Seidel sweeps of any voxel
//   rule in which the volume is cut into slabs of SlabThickness slices along z; first every even
//   slab is swept, then every odd one, each slab in scan order (forward on even sweeps, backward
//   on odd ones, so that no direction is favoured). No rule reads further than two slices, so
//   slabs of one parity never read each other and are swept in parallel on NumberOfThreads
//   threads; the slabs do not depend on the thread count and the sweep sums are formed in slab
//   order, so the result is the same on one thread and on many. The shuffled visit order is not
//   used. A thread sweeps two slabs of one parity at a time, alternating between their voxels: a
//   Gauss-Seidel sweep is bound by the latency of each update, which reads the value just
//   written, and the two independent chains overlap; every value and sum is still that of one
//   slab after the other.
// - Conjugate gradients (vnl, CConjugateGradientOptimiser) on the membrane energy of
//   CMRFEnergy for the membrane prior. The uniform-gradient prior has no energy to
//   differentiate: conjugate gradients refuse it (a failed request). The spline prior always
//   uses ICM, whatever Optimisation says.
//
// Properties:
// - MaxIterations: maximum number of ICM sweeps. Default 1.
// - BandedICM: visit only the band around the zero level. Default off.
// - ICMWithMemory: revisit only voxels next to recent changes. Default off.
// - GlobalBeta: data weight beta, dimensionless. Default 0.5.
// - RMSThreshold: stop when the RMS change of a sweep falls below it (field units); also the
//   change above which a voxel counts as changed. Default 1e-6.
// - CGTolerance: function and gradient tolerance of the conjugate gradients. Default 10.
// - FinalSplineEnergy: spline energy of the last result (read only). Default 0.
// - LocalWeightMaxDist: distance (world units) at which a distance-based weight reaches 0.
//   Default 3.
// - ReferenceVolume, ReferencePolyData: a volume of point ids into the reference points, from
//   which each execution computes local weights (WeightMode 0: from the points' scalars, 1: from
//   the distance to the point; see GetReferenceWeights). They take the place of LocalWeights.
//   Default none.
// - WeightMode: 0 scalars, 1 distances. Default 0.
// - PriorType: 0 spline, 1 membrane, 2 uniform gradient. Default 0.
// - Optimisation: 0 ICM, 1 conjugate gradients, 2 sparse Cholesky (not in this build). Default 0.
// - LocalWeights: image of per-voxel weights (SetLocalWeights); held by reference. Default none.
// - NumberOfThreads: threads of the threaded ICM variants: the members of the slab-ordered
//   ICM's thread team (the calling thread included), or the tasks of the convolution ICM
//   (besides the calling thread). 0 means all hardware threads; the property itself keeps 0.
//   Default 0.
// - SlabOrderedICM: use the slab-ordered ICM for the ICM optimisation. Default off.
// - ConvergenceTolerance: slab-ordered ICM only; stop once a sweep changes no voxel whose new
//   value lies within ConvergenceBandInVoxels voxel spacings of zero (the voxels that place the
//   extracted surface) by more than this (field units). 0 turns the test off. Default 0.
//
// The filter never changes its own properties while it runs: the effective thread count and
// optimiser are worked out for each execution.
//
// Errors (vtkErrorMacro and a failed request): input without double scalars, an empty input,
// values that are not finite, local weights of the wrong size, the sparse Cholesky optimiser,
// and conjugate gradients with the uniform-gradient prior (the output then equals the input).
// Unusable reference data is reported on standard error and leaves the other weights in force.

#include "vtkExtensionLib/CDistanceFieldRegulariser.h"
#include "vtkExtensionLib/CMRFOptimiser.h"
#include "vtkExtensionLib/CMRFVoxelRules.h"
#include "vtkExtensionLib/CSlabOrderedICMOptimiser.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkSimpleImageToImageFilter.h>
#include <vtkSmartPointer.h>

#include <memory>
#include <string>
#include <vector>

namespace tessela
{

class vtkDistanceFieldMRFRegularisation : public vtkSimpleImageToImageFilter
{
public:
  static vtkDistanceFieldMRFRegularisation* New();
  vtkTypeMacro(vtkDistanceFieldMRFRegularisation, vtkSimpleImageToImageFilter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Values of PriorType; the numbers are those of the command line and of the parameter report.
  enum PriorTypes
  {
    SplinePrior = static_cast<int>(CMRFVoxelRules::Prior::Spline),
    MembranePrior = static_cast<int>(CMRFVoxelRules::Prior::Membrane),
    UniformGradientPrior = static_cast<int>(CMRFVoxelRules::Prior::UniformGradient),
  };
  // Values of Optimisation.
  enum Optimisations
  {
    ICM = 0,
    ConjugateGradient = 1,
    SparseCholesky = 2,
  };

  // Number of distinct non-zero off-centre entries of the double-Laplacian kernel.
  static constexpr int NumberOfSplineCoefficients = CMRFVoxelRules::NumberOfSplineCoefficients;
  // Half-width of the ICM band, in voxel spacings.
  static constexpr double BandHalfWidthInVoxels = CMRFOptimiser::BandHalfWidthInVoxels;
  // Fixed seed of the visit-order shuffle, so that every run visits in the same order.
  static constexpr unsigned int VisitOrderSeed = CMRFOptimiser::VisitOrderSeed;
  // Slices per slab of the slab-ordered ICM: at least the reach of the widest rule (the spline's
  // two voxels), so that slabs of one parity are independent.
  static constexpr int SlabThickness = CSlabOrderedICMOptimiser::SlabThickness;
  // Half-width, in voxel spacings, of the band around the zero level whose changes the
  // convergence test watches.
  static constexpr double ConvergenceBandInVoxels =
    CSlabOrderedICMOptimiser::ConvergenceBandInVoxels;

  using SplineCoefficient = CMRFVoxelRules::SplineCoefficient;
  using VoxelIndex = CMRFVoxelRules::VoxelIndex;

  vtkGetMacro(MaxIterations, int);
  vtkSetMacro(MaxIterations, int);
  vtkSetMacro(BandedICM, int);
  vtkGetMacro(BandedICM, int);
  vtkBooleanMacro(BandedICM, int);
  vtkSetMacro(ICMWithMemory, int);
  vtkGetMacro(ICMWithMemory, int);
  vtkBooleanMacro(ICMWithMemory, int);
  vtkGetMacro(GlobalBeta, double);
  vtkSetMacro(GlobalBeta, double);
  vtkGetMacro(RMSThreshold, double);
  vtkSetMacro(RMSThreshold, double);
  vtkGetMacro(CGTolerance, double);
  vtkSetMacro(CGTolerance, double);
  vtkGetMacro(FinalSplineEnergy, double);
  vtkGetMacro(LocalWeightMaxDist, double);
  vtkSetMacro(LocalWeightMaxDist, double);
  vtkSetSmartPointerMacro(ReferenceVolume, vtkImageData);
  vtkGetSmartPointerMacro(ReferencePolyData, vtkPolyData);
  vtkSetSmartPointerMacro(ReferencePolyData, vtkPolyData);
  vtkSetClampMacro(WeightMode, int, 0, 1);
  vtkGetMacro(WeightMode, int);
  vtkSetClampMacro(PriorType, int, SplinePrior, UniformGradientPrior);
  vtkGetMacro(PriorType, int);
  vtkSetClampMacro(Optimisation, int, ICM, SparseCholesky);
  vtkGetMacro(Optimisation, int);
  vtkGetSmartPointerMacro(LocalWeights, vtkImageData);
  vtkSetClampMacro(NumberOfThreads, int, 0, VTK_INT_MAX);
  vtkGetMacro(NumberOfThreads, int);
  vtkSetMacro(SlabOrderedICM, int);
  vtkGetMacro(SlabOrderedICM, int);
  vtkBooleanMacro(SlabOrderedICM, int);
  vtkSetClampMacro(ConvergenceTolerance, double, 0.0, VTK_DOUBLE_MAX);
  vtkGetMacro(ConvergenceTolerance, double);
  // Number of sweeps the last ICM run made (0 after conjugate gradients).
  int GetSweepsRun() const { return this->Solver.GetSweepsRun(); }

  // Uses the point scalars of weights (one double per voxel of the input) as local weights.
  // The image is held by reference; an image without one-component double scalars is refused.
  void SetLocalWeights(vtkImageData* weights);
  bool GetUseLocalWeights() const { return this->UseLocalWeights; }
  // The weights the last execution computed from ReferenceVolume and ReferencePolyData (an
  // image on the input's grid), or null when it computed none.
  vtkImageData* GetReferenceWeights() const { return this->ReferenceWeights; }

  // The kernel of the last execution: 125 entries indexed 25 (dz+2) + 5 (dy+2) + (dx+2), and
  // its non-zero off-centre entries (dx outermost, then dy, then dz).
  const std::vector<double>& GetSplineKernel() const { return this->Solver.GetSplineKernel(); }
  const std::vector<SplineCoefficient>& GetSplineCoefficients() const
  {
    return this->Solver.GetSplineCoefficients();
  }
  // The visit order of the last execution.
  const std::vector<VoxelIndex>& GetVisitOrder() const { return this->Solver.GetVisitOrder(); }

  vtkDistanceFieldMRFRegularisation(const vtkDistanceFieldMRFRegularisation&) = delete;
  void operator=(const vtkDistanceFieldMRFRegularisation&) = delete;

protected:
  vtkDistanceFieldMRFRegularisation();
  ~vtkDistanceFieldMRFRegularisation() override;

  int RequestData(vtkInformation* request,
    vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;
  // RequestData does the whole execution, so that a failure can fail the request; the base
  // class's hook is never called.
  void SimpleExecute(vtkImageData* input, vtkImageData* output) final;

  // Steps of the execution.
  vtkDoubleArray* AllocateOutputField(vtkInformation* outputInformation,
    vtkDoubleArray* data,
    vtkImageData* output);
  // The local weights in force: computed from the reference data when there is any and it is
  // usable, else those of SetLocalWeights, else null.
  vtkDoubleArray* WeightsInForce(vtkImageData* input);
  vtkSmartPointer<vtkImageData> ComputeWeightsFromReference(vtkImageData* input);
  // The optimiser that the properties choose for this input, or null with the reason in why.
  std::unique_ptr<CMRFOptimiser> MakeOptimiser(const int dimensions[3], std::string& why) const;

  int MaxIterations = 1;
  int BandedICM = 0;
  int ICMWithMemory = 0;
  double GlobalBeta = 0.5;
  double RMSThreshold = 1e-6;
  double CGTolerance = 10.0;
  double FinalSplineEnergy = 0.0;
  double LocalWeightMaxDist = 3.0;
  vtkSmartPointer<vtkImageData> ReferenceVolume;
  vtkSmartPointer<vtkPolyData> ReferencePolyData;
  int WeightMode = 0;
  int PriorType = SplinePrior;
  int Optimisation = ICM;
  vtkSmartPointer<vtkImageData> LocalWeights;
  int NumberOfThreads = 0;
  int SlabOrderedICM = 0;
  double ConvergenceTolerance = 0.0;

  // The scalars of LocalWeights, or null.
  vtkSmartPointer<vtkDoubleArray> Weights;
  bool UseLocalWeights = false;
  // The product of the last execution's reference data, or null.
  vtkSmartPointer<vtkImageData> ReferenceWeights;
  // The solver of the last execution, with its kernel, visit order and energies.
  CDistanceFieldRegulariser Solver;
};

}

#endif
