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
// Optimisers:
// - Iterated conditional modes (Besag 1986): Gauss-Seidel sweeps of the voxel rule over a
//   shuffled visit order, until the RMS of the per-sweep change falls below RMSThreshold or
//   MaxIterations sweeps ran. With ICMWithMemory a sweep revisits only voxels next to a change.
//   With more than one thread and the spline prior the sweep is a Jacobi iteration (a 5x5x5
//   convolution) split over asynchronous tasks; it is damped by one half, the undamped Jacobi
//   iteration of the spline rule diverges for data weights below about 0.6.
// - Conjugate gradients (vnl) on the membrane energy (prior 1) or the spline energy (prior 2) of
//   CMRFEnergyComputer. The spline prior always uses ICM.
// With the membrane or uniform-gradient prior and ICM the sequential ICM runs even when more
// threads are available, since only the spline rule has a threaded form.
// - Slab-ordered ICM (SlabOrderedICM): Gauss-Seidel sweeps of any voxel rule in which the volume
//   is cut into slabs of SlabThickness slices along z; first every even slab is swept, then
//   every odd one, each slab in scan order (forward on even sweeps, backward on odd ones, so that
//   no direction is favoured). No rule reads further than two slices, so slabs of one parity
//   never read each other and are swept in parallel on NumberOfThreads threads; the slabs do not
//   depend on the thread count and the sweep sums are formed in slab order, so the result is the
//   same on one thread and on many. The shuffled visit order is not used. A thread sweeps two
//   slabs of one parity at a time, alternating between their voxels: a Gauss-Seidel sweep is
//   bound by the latency of each update, which reads the value just written, and the two
//   independent chains overlap; every value and sum is still that of one slab after the other.
//
// Visit order: every voxel, or with BandedICM only the voxels at least 2 from every face whose
// input value lies strictly within six voxel spacings of zero; shuffled with a fixed seed so that
// runs repeat exactly.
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
//   which local weights are computed (WeightMode 0: from the points' scalars, 1: from the
//   distance to the point). Default none.
// - WeightMode: 0 scalars, 1 distances. Default 0.
// - PriorType: 0 spline, 1 membrane, 2 uniform gradient. Default 0.
// - Optimisation: 0 ICM, 1 conjugate gradients, 2 sparse Cholesky (not in this build). Default 0.
// - LocalWeights: image of per-voxel weights (SetLocalWeights); held by reference. Default none.
// - NumberOfThreads: threads of the convolution ICM; 0 means hardware threads minus one, resolved
//   at the first execution. The slab-ordered ICM resolves 0 to GetNumberOfThreads() instead
//   (the calling thread works as well). Default 0.
// - SlabOrderedICM: use the slab-ordered ICM for the ICM optimisation. Default off.
// - ConvergenceTolerance: slab-ordered ICM only; stop once a sweep changes no voxel whose new
//   value lies within ConvergenceBandInVoxels voxel spacings of zero (the voxels that place the
//   extracted surface) by more than this (field units). 0 turns the test off. Default 0.
//
// Errors (one line on standard error and a failed request): input without double scalars, an
// empty input, values that are not finite, local weights of the wrong size, and the sparse
// Cholesky optimiser (the output then equals the input).

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkSimpleImageToImageFilter.h>
#include <vtkSmartPointer.h>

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
    SplinePrior = 0,
    MembranePrior = 1,
    UniformGradientPrior = 2,
  };
  // Values of Optimisation.
  enum Optimisations
  {
    ICM = 0,
    ConjugateGradient = 1,
    SparseCholesky = 2,
  };

  // Number of distinct non-zero off-centre entries of the double-Laplacian kernel.
  static constexpr int NumberOfSplineCoefficients = 24;
  // Half-width of the ICM band, in voxel spacings.
  static constexpr double BandHalfWidthInVoxels = 6.0;
  // Fixed seed of the visit-order shuffle, so that every run visits in the same order.
  static constexpr unsigned int VisitOrderSeed = 5489u;
  // Slices per slab of the slab-ordered ICM: at least the reach of the widest rule (the spline's
  // two voxels), so that slabs of one parity are independent.
  static constexpr int SlabThickness = 2;
  // Half-width, in voxel spacings, of the band around the zero level whose changes the
  // convergence test watches.
  static constexpr double ConvergenceBandInVoxels = 2.0;

  struct SplineCoefficient
  {
    int dx;
    int dy;
    int dz;
    double c;
  };

  struct VoxelIndex
  {
    int x;
    int y;
    int z;
  };

  // One range of interior slices of the convolution ICM.
  struct ThreadArgs
  {
    int StartSlice;
    int EndSlice;
    const double* Input;
    double* Output;
    const int* Dimensions;
  };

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
  vtkSetClampMacro(PriorType, int, 0, 2);
  vtkGetMacro(PriorType, int);
  vtkSetClampMacro(Optimisation, int, 0, 2);
  vtkGetMacro(Optimisation, int);
  vtkGetSmartPointerMacro(LocalWeights, vtkImageData);
  vtkSetClampMacro(NumberOfThreads, int, 0, VTK_INT_MAX);
  vtkGetMacro(NumberOfThreads, int);
  vtkSetMacro(SlabOrderedICM, int);
  vtkGetMacro(SlabOrderedICM, int);
  vtkBooleanMacro(SlabOrderedICM, int);
  vtkSetClampMacro(ConvergenceTolerance, double, 0.0, VTK_DOUBLE_MAX);
  vtkGetMacro(ConvergenceTolerance, double);
  // Number of sweeps the last ICM run made.
  int GetSweepsRun() const { return this->SweepsRun; }

  // Uses the point scalars of weights (one double per voxel of the input) as local weights.
  // The image is held by reference; an image without one-component double scalars is refused.
  void SetLocalWeights(vtkImageData* weights);
  bool GetUseLocalWeights() const { return this->UseLocalWeights; }

  // The kernel of the last execution: 125 entries indexed 25 (dz+2) + 5 (dy+2) + (dx+2), and
  // its non-zero off-centre entries (dx outermost, then dy, then dz).
  const std::vector<double>& GetSplineKernel() const { return this->SplineKernel; }
  const std::vector<SplineCoefficient>& GetSplineCoefficients() const
  {
    return this->SplineCoefficients;
  }
  // The visit order of the last execution.
  const std::vector<VoxelIndex>& GetVisitOrder() const { return this->VisitOrder; }

  vtkDistanceFieldMRFRegularisation(const vtkDistanceFieldMRFRegularisation&) = delete;
  void operator=(const vtkDistanceFieldMRFRegularisation&) = delete;

protected:
  vtkDistanceFieldMRFRegularisation();
  ~vtkDistanceFieldMRFRegularisation() override;

  int RequestData(vtkInformation* request,
    vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;
  void SimpleExecute(vtkImageData* input, vtkImageData* output) override;

  // Steps of the execution.
  void BuildVisitOrder();
  void BuildSlabVisitLists();
  void BuildSplineKernel();
  bool ComputeWeightsFromReference(vtkImageData* input);
  void RunICM(vtkDoubleArray* field);
  void RunICMWithMemory(vtkDoubleArray* field);
  void RunConvolutionICM(vtkDoubleArray* field);
  void RunSlabOrderedICM(vtkDoubleArray* field);
  void RunConjugateGradient(vtkDoubleArray* field);

  // Starting energies (printed) and final energies (printed, FinalSplineEnergy).
  void ReportStartingEnergies(vtkDoubleArray* field);
  void ReportFinalEnergies(vtkDoubleArray* field);
  const char* PriorDescription() const;

  // Voxel rules: write the new value into field and return new - old.
  double DataWeight(vtkIdType v) const;
  double UpdateVoxel(double* field, int x, int y, int z, bool unclampedSpline);
  double SplineUpdate(double* field, int x, int y, int z, bool clamped);
  double MembraneUpdate(double* field, int x, int y, int z);
  double UniformGradientUpdate(double* field, int x, int y, int z);
  // The dense 5x5x5 form of the spline rule for the convolution ICM: reads input, writes output,
  // returns the squared change.
  double ConvolutionUpdate(const double* input, double* output, int x, int y, int z, bool clamped);
  double UpdateInteriorSlabs(ThreadArgs& args);
  double UpdateBoundaryRing(ThreadArgs& args);
  double UpdateWholeSlice(const double* input, double* output, int z);

public:
  // What one slab contributes to a sweep of the slab-ordered ICM.
  struct SlabSweep
  {
    double SquaredChange = 0.0;
    vtkIdType Changed = 0;
    double LargestNearZeroChange = 0.0;
    vtkIdType Visited = 0;
  };
  // What the voxel updates of a slab sweep read, gathered once per sweep.
  struct SlabSweepContext
  {
    double* Field = nullptr;
    const double* Data = nullptr;
    const double* Weights = nullptr; // null: the global weight alone
    double Beta = 0.0;
    vtkIdType StrideY = 0; // linear-index step of y
    vtkIdType StrideZ = 0; // linear-index step of z
    double ChangedThreshold = 0.0;
    double NearZero = 0.0; // field values below this place the surface
  };

protected:
  SlabSweepContext MakeSlabSweepContext(double* field) const;
  // Sweeps slab first and slab second (-1: none), two independent slabs of one parity, with each
  // slab's voxels in its own scan order and its own sums. Weighted: local weights are in use.
  template<bool Weighted>
  void SweepSlabPair(double* field,
    int first,
    int second,
    bool forward,
    SlabSweep& firstResult,
    SlabSweep& secondResult);
  // The voxels x in [firstColumn, endColumn) of row (y, z), in sweep order.
  template<bool Weighted>
  void SweepRow(const SlabSweepContext& context,
    int y,
    int z,
    bool forward,
    int firstColumn,
    int endColumn,
    SlabSweep& result);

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
  int PriorType = 0;
  int Optimisation = 0;
  vtkSmartPointer<vtkImageData> LocalWeights;
  int NumberOfThreads = 0;
  int SlabOrderedICM = 0;
  double ConvergenceTolerance = 0.0;
  int SweepsRun = 0;

  // The data term's reference: a copy of the input field.
  vtkSmartPointer<vtkDoubleArray> D;
  // The local weights (scalars of LocalWeights), or null.
  vtkSmartPointer<vtkDoubleArray> Weights;
  bool UseLocalWeights = false;

  std::vector<double> SplineKernel;
  std::vector<SplineCoefficient> SplineCoefficients;
  // Linear-index offsets of the coefficients and of the 125 kernel entries, for the reads that
  // need no clamping.
  std::vector<vtkIdType> SplineLinearOffsets;
  std::vector<vtkIdType> KernelLinearOffsets;
  // Per axis, for every position i and offset d in -2 .. 2 (entry 5 i + d + 2): the linear
  // offset of the border-clamped read at i + d.
  std::vector<vtkIdType> ClampedOffsets[3];
  std::vector<VoxelIndex> VisitOrder;
  // Slab-ordered ICM with BandedICM: the band voxels of every slab, in scan order.
  std::vector<std::vector<vtkIdType>> SlabVisitLists;
  std::vector<int> VisitCounters;

  // Geometry and raw views of D and the weights during an execution.
  int Dimensions[3] = { 0, 0, 0 };
  const double* DataValues = nullptr;
  const double* WeightValues = nullptr;
  double Spacing = 1.0;
  // Set by SimpleExecute when the request has to fail.
  bool ExecutionFailed = false;
};

}

#endif
