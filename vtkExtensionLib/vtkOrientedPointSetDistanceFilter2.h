#ifndef TESSELA_VTKORIENTEDPOINTSETDISTANCEFILTER2_H
#define TESSELA_VTKORIENTEDPOINTSETDISTANCEFILTER2_H

// vtkOrientedPointSetDistanceFilter2 samples a signed distance field on a voxel grid from a cloud
// of points with oriented normals (the point normals of the input data set). For every voxel x it
// gathers the nearest input points p (the NumberOfDistances nearest, or all within SearchRadius),
// forms one estimate per neighbour, combines them by mean or median and stores the negated
// result, so the field is positive on the side opposite the normals. DistanceMode chooses:
//   0  sign(n.(x-p)) |x-p|, mean        4  sign(n.(x-p)) |x-p|, mean
//   1  n.(x-p), mean                    5  sign(n.(x-p)) |x-p|, median
//   2  n.(x-p), median (default)        6  -|x-p|, median: an unsigned field, no normals needed
//   3  n.(x-p), mean                    7  |x-c|, c the closest point on the input's cells
// where sign(t) is +1 for t >= 0. Neighbours are sorted by estimate (ties by input point id); the
// median is the estimate at position floor(k/2) of the k sorted ones, the upper middle for even k.
//
// With ThinningCellSize the points closer together than that take part once (one per cube of
// that side, see PointThinning): the work of a voxel then depends on the grid, not on the density
// of the scan. The points used are held in the order of their cubes, and two points at exactly
// the k-th nearest distance are told apart by that order.
//
// Optionally a weight per voxel falls from 1 at the median neighbour to 0 at WeightMaxDistance:
// w = 1 - clamp(|x - p_m| / WeightMaxDistance, 0, 1). The regularisation uses these weights as
// local data weights.
//
// Output geometry: in ComputeMode 1 the grid of InputDistances; otherwise the coarse grid over the
// input's bounding box (ComputeInitialGrid with ShortestSideDivisions and PadVoxels).
// ComputeMode 0 and 3 compute every voxel (a voxel without a neighbour in radius mode takes its
// nearest points instead); 1 and 2 compute only a narrow band of half-width
// max(2, trunc(WeightMaxDistance / s + 1)) voxels around every input point and fill the rest from
// InputDistances (1) or with 0 (2), with weight 0 there.
//
// Threads: the voxel index range is cut into one contiguous range per thread (ParallelFor). Each
// writes only its own range of the output and weight arrays, and the point locator
// is built (or taken from a shared PointIndex) before the workers start and only queried by them,
// so the field equals the single-threaded one voxel for voxel. Mode 7 and ComputeMode 2 always run
// on the calling thread.
//
// Failures (a failed request with a toolkit error): no input points, non-finite coordinates or
// normals, a bounding box with a side of length 0, normals missing in modes 0-5, mode 7 on an
// input without cells, missing or mismatched InputDistances in ComputeMode 1, NumberOfDistances
// below 1 or above MaximumNumberOfDistances, a negative or non-finite SearchRadius in radius mode.

#include "common/CPointKdTree.h"

#include <vtkDataArray.h>
#include <vtkImageAlgorithm.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class vtkDataSet;
class vtkImageData;

namespace tessela
{

struct GridRequest;

class vtkOrientedPointSetDistanceFilter2 : public vtkImageAlgorithm
{
public:
  static vtkOrientedPointSetDistanceFilter2* New();
  vtkTypeMacro(vtkOrientedPointSetDistanceFilter2, vtkImageAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Values of SearchMode.
  enum SearchModes
  {
    RadiusSearch = 0,  // all points within SearchRadius
    NearestSearch = 1, // the NumberOfDistances nearest points
  };

  // Values of DistanceMode (see the class comment); the numbers are those of the command line and
  // of the parameter report.
  enum DistanceModes
  {
    SignedEuclideanMean = 0,
    ProjectedMean = 1,
    ProjectedMedian = 2,
    ProjectedAverage = 3,
    SignedEuclideanAverage = 4,
    SignedEuclideanMedian = 5,
    UnsignedMedian = 6,
    UnsignedToCells = 7,
  };

  // Values of ComputeMode.
  enum ComputeModes
  {
    FullVolume = 0,
    BandOverInputDistances = 1, // the band computed, the rest from InputDistances
    BandOverZero = 2,           // the band computed, the rest 0
    FullVolumeUnsigned = 3,     // computed as FullVolume; the unsigned runs ask for it
  };

  // Neighbour radius in world units when SearchMode is 0. Default 1.0.
  vtkGetMacro(SearchRadius, double);
  vtkSetMacro(SearchRadius, double);

  // Distance in world units at which a voxel weight reaches 0; also sets the band half-width.
  // With ComputeWeights it is raised at execution to at least 2 * SampleSpacing, and the raised
  // value stays. Default 3.0.
  vtkGetMacro(WeightMaxDistance, double);
  vtkSetMacro(WeightMaxDistance, double);

  // 0: all points within SearchRadius; 1: the NumberOfDistances nearest points. Default 1.
  vtkSetClampMacro(SearchMode, int, 0, 1);
  vtkGetMacro(SearchMode, int);

  // Neighbours per voxel in nearest mode (and in the nearest-mode retry). Default 5.
  vtkGetMacro(NumberOfDistances, int);
  vtkSetMacro(NumberOfDistances, int);
  // The most neighbours a voxel may gather. Every voxel of every level (millions on a fine grid)
  // searches, sorts and combines that many estimates: a thousand already makes the field stage
  // hundreds of times slower than the default, and a median over that many points of a scan no
  // longer describes the surface near the voxel but a patch hundreds of points across.
  static constexpr int MaximumNumberOfDistances = 1000;

  // Threads of the distance computation, the calling thread included. 0 (default) means the
  // project's thread count (all hardware threads unless set otherwise); 1 or a negative value
  // keeps all work on the calling thread. The result does not depend on it.
  vtkGetMacro(NumberOfThreads, int);
  vtkSetMacro(NumberOfThreads, int);

  // How neighbour estimates are formed and combined, 0..7 (see the class comment). Default 2.
  vtkSetClampMacro(DistanceMode, int, 0, 7);
  vtkGetMacro(DistanceMode, int);

  // 0 full volume; 1 band, the rest from InputDistances; 2 band, the rest 0; 3 as 0. Default 0.
  vtkSetClampMacro(ComputeMode, int, 0, 3);
  vtkGetMacro(ComputeMode, int);

  // Also produce WeightImage. Default off.
  vtkSetMacro(ComputeWeights, int);
  vtkGetMacro(ComputeWeights, int);
  vtkBooleanMacro(ComputeWeights, int);

  // Weights of the last execution: the output's geometry, one double in [0, 1] per voxel. Owned
  // by the filter; null when the last execution computed no weights.
  vtkGetSmartPointerMacro(WeightImage, vtkImageData);

  // A lower-resolution field already resampled onto the output grid, one scalar per voxel. In
  // ComputeMode 1 it defines the output grid and fills the voxels outside the band. Default none.
  vtkSetSmartPointerMacro(InputDistances, vtkImageData);

  // Divisions of the shortest bounding-box side in the coarse grid. Default 16.
  vtkGetMacro(ShortestSideDivisions, int);
  vtkSetMacro(ShortestSideDivisions, int);

  // Margin of the coarse grid around the bounding box, in voxels. Default 5.
  vtkGetMacro(PadVoxels, int);
  vtkSetMacro(PadVoxels, int);

  // Output spacing of the last information pass, world units; -1 before the first.
  double GetSampleSpacing() const { return this->SampleSpacing; }

  // Points closer together than this take part only once: space is cut into cubes of this side
  // and of the points in one cube only the one with the smallest id is used (see PointThinning).
  // World units; 0 (default) or less uses every point. A field of voxel size s gains nothing
  // from points much closer than s, while the work of every voxel grows with their number.
  vtkGetMacro(ThinningCellSize, double);
  vtkSetMacro(ThinningCellSize, double);

  // The points a run uses: those of the input thinned to ThinningCellSize, their normals and a
  // k-d tree over them. One holder handed to several filters over the same points (the levels of
  // a multilevel field) lets the first run make it and the later ones reuse it for as long as the
  // input's coordinate and normal arrays are the same, unmodified ones and the cell size is the
  // same; otherwise a run makes it anew. The fields do not depend on whether it was reused.
  struct PointIndex
  {
    vtkSmartPointer<vtkDataArray> Coordinates; // the input arrays it was made from
    vtkSmartPointer<vtkDataArray> NormalArray;
    vtkMTimeType CoordinatesBuiltAt = 0; // their modification times when it was made
    vtkMTimeType NormalsBuiltAt = 0;
    double CellSize = 0.0;
    bool Valid = false;
    std::vector<double> Points;  // x, y, z of the points used, in Morton order of their cubes
    std::vector<double> Normals; // their normals; empty when the mode needs none
    std::vector<std::int64_t> InputIds; // the input id of each point used
    std::unique_ptr<CPointKdTree> Tree;
  };
  // Default none: every run makes its own and frees it at its end.
  void SetPointIndex(std::shared_ptr<PointIndex> index) { this->SharedIndex = std::move(index); }

protected:
  vtkOrientedPointSetDistanceFilter2();
  ~vtkOrientedPointSetDistanceFilter2() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestInformation(vtkInformation* request,
    vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;
  int RequestData(vtkInformation* request,
    vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;

  double SearchRadius = 1.0;
  double WeightMaxDistance = 3.0;
  int SearchMode = 1;
  int NumberOfDistances = 5;
  int NumberOfThreads = 0;
  int DistanceMode = 2;
  int ComputeMode = 0;
  int ComputeWeights = 0;
  vtkSmartPointer<vtkImageData> WeightImage;
  vtkSmartPointer<vtkImageData> InputDistances;
  int ShortestSideDivisions = 16;
  int PadVoxels = 5;
  double SampleSpacing = -1.0;
  double ThinningCellSize = 0.0;
  std::shared_ptr<PointIndex> SharedIndex;

private:
  // The output grid: that of InputDistances in ComputeMode 1, else the coarse grid over the
  // input's points. False with the reason when it cannot be made.
  bool ComputeOutputGrid(vtkDataSet* input, GridRequest& grid, std::string& whyNot) const;
  // Reports a mode or parameter that cannot produce a field for this input.
  bool CheckParameters(vtkDataSet* input, bool hasNormals);
  // Sizes the output grid, allocates its scalars as zeros and reports it; false with a toolkit
  // error when no grid can be made.
  bool AllocateOutput(vtkDataSet* input, vtkImageData* output);
  // Checks the parameters against the input and makes (or reuses) the points, normals and tree
  // of index; false with a toolkit error.
  bool PrepareOrientedPoints(vtkDataSet* input, PointIndex& index);
  // With ComputeWeights, raises WeightMaxDistance to its minimum and makes WeightImage over the
  // output grid, all zeros; returns its values, or null without weights.
  double* AllocateWeights(vtkImageData* output);
  void ReportSettings(vtkIdType pointCount, const PointIndex& index) const;
  // Resolves NumberOfThreads and returns how many workers run besides the calling thread.
  int ResolveWorkerCount() const;
  // Builds the cell locator in mode 7 and fills the output (and the weights) over the full
  // volume or the band.
  void ComputeDistances(vtkDataSet* input,
    vtkImageData* output,
    const PointIndex& index,
    double* weights);

  vtkOrientedPointSetDistanceFilter2(const vtkOrientedPointSetDistanceFilter2&) = delete;
  void operator=(const vtkOrientedPointSetDistanceFilter2&) = delete;
};

}

#endif
