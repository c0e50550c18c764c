#include "vtkExtensionLib/vtkDistanceFieldMRFRegularisation.h"

#include "common/CProgressIndicator.h"
#include "common/CThreadTeam.h"
#include "common/ParallelFor.h"
#include "vtkExtensionLib/CMRFCostFunction.h"
#include "vtkExtensionLib/CMRFEnergyComputer.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <vnl/algo/vnl_conjugate_gradient.h>
#include <vnl/vnl_vector.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <thread>

namespace tessela
{

vtkStandardNewMacro(vtkDistanceFieldMRFRegularisation);

namespace
{
// The Jacobi form of the spline rule overshoots on high-frequency modes (the normalised double
// Laplacian has eigenvalues up to 144/42); halving every step keeps it contracting.
constexpr double ConvolutionDamping = 0.5;
// ICM with memory counts a voxel as changed above this fraction of RMSThreshold.
constexpr double MemoryChangeFraction = 0.001;
// Counter added to a visited voxel; a voxel re-enters the visit list above this value.
constexpr int VisitedMark = 1000;
constexpr int ICMReportInterval = 50;          // sweeps between progress lines
constexpr int ConvolutionReportInterval = 500; // sweeps between progress lines
constexpr double ImplausibleRMS = 1e7;         // field units
// Sweeps over which the slab-ordered ICM measures how fast its changes shrink.
constexpr std::size_t ContractionWindow = 10;
// Conjugate-gradient settings besides the tolerance property.
constexpr double CGXTolerance = 1e-5;
constexpr int CGMaxFunctionEvaluations = 1000;
constexpr double CGFunctionEpsilon = 1e-8;
// Fractiles that map reference scalars onto [0, 1].
constexpr double LowWeightFractile = 0.05;
constexpr double HighWeightFractile = 0.95;
// Centre, face, edge and distance-2 entries of the squared 7-point Laplacian.
constexpr double KernelCentre = 42.0;
constexpr double KernelFace = -12.0;
constexpr double KernelEdge = 2.0;
constexpr double KernelDistanceTwo = 1.0;

inline int ClampIndex(int value, int size)
{
  return value < 0 ? 0 : (value >= size ? size - 1 : value);
}

inline vtkIdType LinearIndex(int x, int y, int z, const int dimensions[3])
{
  return x +
         static_cast<vtkIdType>(dimensions[0]) * (y + static_cast<vtkIdType>(dimensions[1]) * z);
}

// Clamping to the border is a no-op two voxels (the spline's widest offset) away from every
// face, so there the cheaper unclamped reads give the same value.
inline bool FarFromFaces(int x, int y, int z, const int dimensions[3])
{
  return x >= 2 && x < dimensions[0] - 2 && y >= 2 && y < dimensions[1] - 2 && z >= 2 &&
         z < dimensions[2] - 2;
}

// The ICM step of one voxel: the prior's value pulled towards the data value by the data weight
// t. Stores the result in field[v] and returns the change.
inline double StoreUpdate(double* field, vtkIdType v, double prior, double t, double data)
{
  const double updated = (1.0 - t) * prior + t * data;
  const double change = updated - field[v];
  field[v] = updated;
  return change;
}

double SquaredLaplacianEntry(int dx, int dy, int dz)
{
  const int offsets[3] = { dx, dy, dz };
  int ones = 0;
  int twos = 0;
  for (const int d : offsets)
  {
    ones += std::abs(d) == 1 ? 1 : 0;
    twos += std::abs(d) == 2 ? 1 : 0;
  }
  if (ones == 0 && twos == 0)
  {
    return KernelCentre;
  }
  if (twos == 0 && ones == 1)
  {
    return KernelFace;
  }
  if (twos == 0 && ones == 2)
  {
    return KernelEdge;
  }
  if (twos == 1 && ones == 0)
  {
    return KernelDistanceTwo;
  }
  return 0.0;
}

bool IsIntegerArray(vtkDataArray* array)
{
  switch (array->GetDataType())
  {
    case VTK_CHAR:
    case VTK_SIGNED_CHAR:
    case VTK_UNSIGNED_CHAR:
    case VTK_SHORT:
    case VTK_UNSIGNED_SHORT:
    case VTK_INT:
    case VTK_UNSIGNED_INT:
    case VTK_LONG:
    case VTK_UNSIGNED_LONG:
    case VTK_LONG_LONG:
    case VTK_UNSIGNED_LONG_LONG:
    case VTK_ID_TYPE:
      return true;
    default:
      return false;
  }
}

// The integer part of a uniform number in [0, n), from one 32-bit draw.
std::size_t UniformIndex(std::mt19937& generator, std::size_t n)
{
  return static_cast<std::size_t>((static_cast<std::uint64_t>(generator()) * n) >> 32);
}

inline double Clamp01(double value)
{
  return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
}
}

vtkDistanceFieldMRFRegularisation::vtkDistanceFieldMRFRegularisation() = default;

vtkDistanceFieldMRFRegularisation::~vtkDistanceFieldMRFRegularisation() = default;

void vtkDistanceFieldMRFRegularisation::SetLocalWeights(vtkImageData* weights)
{
  vtkDoubleArray* scalars =
    weights ? vtkDoubleArray::SafeDownCast(weights->GetPointData()->GetScalars()) : nullptr;
  if (!scalars || scalars->GetNumberOfComponents() != 1)
  {
    vtkErrorMacro(<< "Local weights need an image with one double per voxel");
    return;
  }
  if (this->LocalWeights == weights && this->Weights == scalars && this->UseLocalWeights)
  {
    return;
  }
  this->LocalWeights = weights;
  this->Weights = scalars;
  this->UseLocalWeights = true;
  this->Modified();
}

int vtkDistanceFieldMRFRegularisation::RequestData(vtkInformation* request,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  this->ExecutionFailed = false;
  vtkImageData* input = vtkImageData::GetData(inputVector[0]);
  if (!input || input->GetNumberOfPoints() == 0)
  {
    std::cerr << "Something wrong with input or output" << std::endl;
    return 0;
  }
  const int result = this->Superclass::RequestData(request, inputVector, outputVector);
  return result && !this->ExecutionFailed ? 1 : 0;
}

void vtkDistanceFieldMRFRegularisation::SimpleExecute(vtkImageData* input, vtkImageData* output)
{
  vtkDoubleArray* inScalars = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  vtkDoubleArray* outScalars = vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars());
  if (!inScalars || !outScalars || inScalars->GetNumberOfComponents() != 1 ||
      outScalars->GetNumberOfComponents() != 1 ||
      inScalars->GetNumberOfTuples() != outScalars->GetNumberOfTuples())
  {
    std::cerr << "Something wrong with input or output" << std::endl;
    this->ExecutionFailed = true;
    return;
  }
  const bool slabOrdered = this->SlabOrderedICM && !this->ICMWithMemory;
  if (this->NumberOfThreads == 0 && slabOrdered)
  {
    this->NumberOfThreads = GetNumberOfThreads();
  }
  else if (this->NumberOfThreads == 0)
  {
    // The calling thread works alongside the tasks.
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    this->NumberOfThreads = std::max(1, hardware - 1);
  }

  input->GetDimensions(this->Dimensions);
  this->Spacing = input->GetSpacing()[0];
  const vtkIdType n = inScalars->GetNumberOfTuples();
  this->D = vtkSmartPointer<vtkDoubleArray>::New();
  this->D->SetNumberOfValues(n);
  for (vtkIdType v = 0; v < n; ++v)
  {
    const double value = inScalars->GetValue(v);
    if (!std::isfinite(value))
    {
      std::cerr << "Distance field holds a value that is not finite at voxel " << v << std::endl;
      this->ExecutionFailed = true;
      return;
    }
    this->D->SetValue(v, value);
    outScalars->SetValue(v, value);
  }
  this->DataValues = this->D->GetPointer(0);

  if (this->ICMWithMemory)
  {
    this->VisitCounters.assign(static_cast<std::size_t>(n), 0);
  }
  if (slabOrdered)
  {
    this->BuildSlabVisitLists();
  }
  else
  {
    this->BuildVisitOrder();
  }
  this->BuildSplineKernel();

  if (this->ReferenceVolume && this->ReferencePolyData)
  {
    this->ComputeWeightsFromReference(input);
  }
  if (this->UseLocalWeights && (!this->Weights || this->Weights->GetNumberOfTuples() != n ||
                                 this->Weights->GetNumberOfComponents() != 1))
  {
    std::cerr << "Local weights do not have one value per voxel of the distance field" << std::endl;
    this->ExecutionFailed = true;
    return;
  }
  this->WeightValues = this->UseLocalWeights ? this->Weights->GetPointer(0) : nullptr;

  if (this->UseLocalWeights)
  {
    std::cout << "Filtering volume using local weights";
  }
  else
  {
    std::cout << "Filtering volume using a global weight of " << this->GlobalBeta;
  }
  std::cout << std::endl;

  if (this->PriorType == 0)
  {
    // The spline prior has no gradient form worth running: always ICM.
    this->SetOptimisation(0);
  }
  if (this->Optimisation == 1)
  {
    this->RunConjugateGradient(outScalars);
  }
  else if (this->Optimisation == 2)
  {
    std::cerr << "CHOLMOD not included in this build" << std::endl;
    this->ExecutionFailed = true;
  }
  else if (this->ICMWithMemory)
  {
    this->RunICMWithMemory(outScalars);
  }
  else if (slabOrdered)
  {
    this->RunSlabOrderedICM(outScalars);
  }
  else if (this->NumberOfThreads > 1 && this->PriorType == 0 && this->Dimensions[0] >= 4 &&
           this->Dimensions[1] >= 4 && this->Dimensions[2] >= 4)
  {
    // Only the spline rule has a threaded form, and its slabs and rings are disjoint only when
    // every side has at least four voxels.
    this->RunConvolutionICM(outScalars);
  }
  else
  {
    this->RunICM(outScalars);
  }
  std::cout << std::endl;
  this->DataValues = nullptr;
  this->WeightValues = nullptr;
}

void vtkDistanceFieldMRFRegularisation::BuildVisitOrder()
{
  const int nx = this->Dimensions[0];
  const int ny = this->Dimensions[1];
  const int nz = this->Dimensions[2];
  const double* values = this->D->GetPointer(0);
  const double band = BandHalfWidthInVoxels * this->Spacing;

  this->VisitOrder.clear();
  if (this->BandedICM)
  {
    // The band keeps two voxels from every face, so that the spline rule needs no clamping.
    for (int z = 2; z < nz - 2; ++z)
    {
      for (int y = 2; y < ny - 2; ++y)
      {
        for (int x = 2; x < nx - 2; ++x)
        {
          const double d = values[LinearIndex(x, y, z, this->Dimensions)];
          if (d > -band && d < band)
          {
            this->VisitOrder.push_back({ x, y, z });
          }
        }
      }
    }
  }
  else
  {
    this->VisitOrder.reserve(static_cast<std::size_t>(nx) * ny * nz);
    for (int z = 0; z < nz; ++z)
    {
      for (int y = 0; y < ny; ++y)
      {
        for (int x = 0; x < nx; ++x)
        {
          this->VisitOrder.push_back({ x, y, z });
        }
      }
    }
  }

  // A random visit order avoids the directional drift of a fixed scan; the fixed seed makes it
  // the same on every run.
  std::mt19937 generator(VisitOrderSeed);
  const std::size_t count = this->VisitOrder.size();
  for (std::size_t i = 0; i < count; ++i)
  {
    std::swap(this->VisitOrder[i], this->VisitOrder[UniformIndex(generator, count)]);
  }
  if (this->BandedICM)
  {
    std::cout << "Created swapped visit order vector for ICM with size " << count
              << " max size was " << static_cast<vtkIdType>(nx) * ny * nz << std::endl;
  }
}

void vtkDistanceFieldMRFRegularisation::BuildSlabVisitLists()
{
  const int nx = this->Dimensions[0];
  const int ny = this->Dimensions[1];
  const int nz = this->Dimensions[2];
  const int slabs = (nz + SlabThickness - 1) / SlabThickness;
  this->VisitOrder.clear();
  this->SlabVisitLists.assign(this->BandedICM ? static_cast<std::size_t>(slabs) : 0u, {});
  if (!this->BandedICM)
  {
    return;
  }
  // As the banded visit order: voxels two from every face within six spacings of zero.
  const double* values = this->D->GetPointer(0);
  const double band = BandHalfWidthInVoxels * this->Spacing;
  std::size_t count = 0;
  for (int z = 2; z < nz - 2; ++z)
  {
    std::vector<vtkIdType>& list = this->SlabVisitLists[z / SlabThickness];
    for (int y = 2; y < ny - 2; ++y)
    {
      for (int x = 2; x < nx - 2; ++x)
      {
        const vtkIdType v = LinearIndex(x, y, z, this->Dimensions);
        if (values[v] > -band && values[v] < band)
        {
          list.push_back(v);
          ++count;
        }
      }
    }
  }
  std::cout << "Created banded slab visit lists for ICM with size " << count << " max size was "
            << static_cast<vtkIdType>(nx) * ny * nz << std::endl;
}

void vtkDistanceFieldMRFRegularisation::BuildSplineKernel()
{
  constexpr int KernelSide = 5;
  constexpr int KernelSize = KernelSide * KernelSide * KernelSide;
  const double normaliser = -KernelCentre;
  this->SplineKernel.assign(KernelSize, 0.0);
  this->SplineCoefficients.clear();
  this->SplineLinearOffsets.clear();
  for (int dx = -2; dx <= 2; ++dx)
  {
    for (int dy = -2; dy <= 2; ++dy)
    {
      for (int dz = -2; dz <= 2; ++dz)
      {
        const double entry = SquaredLaplacianEntry(dx, dy, dz);
        if ((dx == 0 && dy == 0 && dz == 0) || entry == 0.0)
        {
          continue;
        }
        const double c = entry / normaliser;
        this->SplineKernel[25 * (dz + 2) + 5 * (dy + 2) + (dx + 2)] = c;
        this->SplineCoefficients.push_back({ dx, dy, dz, c });
        this->SplineLinearOffsets.push_back(
          dx + static_cast<vtkIdType>(this->Dimensions[0]) *
                 (dy + static_cast<vtkIdType>(this->Dimensions[1]) * dz));
      }
    }
  }
  this->KernelLinearOffsets.clear();
  for (int dz = -2; dz <= 2; ++dz)
  {
    for (int dy = -2; dy <= 2; ++dy)
    {
      for (int dx = -2; dx <= 2; ++dx)
      {
        this->KernelLinearOffsets.push_back(
          dx + static_cast<vtkIdType>(this->Dimensions[0]) *
                 (dy + static_cast<vtkIdType>(this->Dimensions[1]) * dz));
      }
    }
  }
  // Per axis and position, the linear offsets of the border-clamped reads at -2 .. 2.
  const vtkIdType strides[3] = {
    1, this->Dimensions[0], static_cast<vtkIdType>(this->Dimensions[0]) * this->Dimensions[1]
  };
  for (int axis = 0; axis < 3; ++axis)
  {
    const int n = this->Dimensions[axis];
    this->ClampedOffsets[axis].resize(5 * static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
    {
      for (int d = -2; d <= 2; ++d)
      {
        this->ClampedOffsets[axis][5 * static_cast<std::size_t>(i) + (d + 2)] =
          (ClampIndex(i + d, n) - i) * strides[axis];
      }
    }
  }
  std::cout << "Found " << this->SplineCoefficients.size() << " coefficients" << std::endl;
}

bool vtkDistanceFieldMRFRegularisation::ComputeWeightsFromReference(vtkImageData* input)
{
  const vtkIdType n = this->D->GetNumberOfTuples();
  vtkDataArray* ids = this->ReferenceVolume->GetPointData()->GetScalars();
  vtkPoints* points = this->ReferencePolyData->GetPoints();
  const vtkIdType pointCount = points ? points->GetNumberOfPoints() : 0;
  bool idsValid = ids && IsIntegerArray(ids) && ids->GetNumberOfComponents() == 1 &&
                  ids->GetNumberOfTuples() == n;
  for (vtkIdType v = 0; idsValid && v < n; ++v)
  {
    const double id = ids->GetComponent(v, 0);
    idsValid = id >= 0 && id < pointCount;
  }
  if (!idsValid)
  {
    std::cerr << "Something wrong with reference volume" << std::endl;
    return false;
  }

  vtkNew<vtkDoubleArray> weights;
  weights->SetNumberOfValues(n);
  if (this->WeightMode == 1)
  {
    const int nx = this->Dimensions[0];
    const int ny = this->Dimensions[1];
    const int nz = this->Dimensions[2];
    double bounds[6];
    input->GetBounds(bounds);
    vtkIdType v = 0;
    for (int z = 0; z < nz; ++z)
    {
      std::cout << "\rz: " << z << "/" << nz << " ";
      for (int y = 0; y < ny; ++y)
      {
        for (int x = 0; x < nx; ++x, ++v)
        {
          const double p[3] = { bounds[0] + x * this->Spacing,
            bounds[2] + y * this->Spacing,
            bounds[4] + z * this->Spacing };
          double q[3];
          points->GetPoint(static_cast<vtkIdType>(ids->GetComponent(v, 0)), q);
          const double distance =
            std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                      (p[2] - q[2]) * (p[2] - q[2]));
          // A non-positive fall-off distance leaves weight only on the points themselves.
          const double ratio = this->LocalWeightMaxDist > 0.0 ? distance / this->LocalWeightMaxDist
                                                              : (distance > 0.0 ? 1.0 : 0.0);
          weights->SetValue(v, 1.0 - Clamp01(ratio));
        }
      }
    }
  }
  else
  {
    vtkDoubleArray* scalars =
      vtkDoubleArray::SafeDownCast(this->ReferencePolyData->GetPointData()->GetScalars());
    if (!scalars)
    {
      std::cerr << "No scalars in reference PD" << std::endl;
      return false;
    }
    std::vector<double> values(static_cast<std::size_t>(n));
    for (vtkIdType v = 0; v < n; ++v)
    {
      values[v] = scalars->GetComponent(static_cast<vtkIdType>(ids->GetComponent(v, 0)), 0);
    }
    std::vector<double> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    const double low = sorted[static_cast<std::size_t>(LowWeightFractile * n)];
    const double high = sorted[static_cast<std::size_t>(HighWeightFractile * n)];
    std::cout << "Weight statistics: 5% fractile " << low << " 95% fractile " << high << std::endl;
    for (vtkIdType v = 0; v < n; ++v)
    {
      // Equal fractiles carry no spread to scale by: a step at the common value.
      const double weight =
        high > low ? Clamp01((values[v] - low) / (high - low)) : (values[v] >= low ? 1.0 : 0.0);
      weights->SetValue(v, weight);
    }
  }

  vtkNew<vtkImageData> weightImage;
  weightImage->CopyStructure(input);
  weightImage->GetPointData()->SetScalars(weights);
  this->LocalWeights = weightImage;
  this->Weights = weights;
  this->UseLocalWeights = true;
  std::cout << std::endl;
  return true;
}

const char* vtkDistanceFieldMRFRegularisation::PriorDescription() const
{
  switch (this->PriorType)
  {
    case 0:
      return " using the double Laplacian prior (Spline)";
    case 1:
      return " using the voxel difference prior (Membrane)";
    case 2:
      return " using the uniform gradient prior";
    default:
      return " with unknown prior?";
  }
}

void vtkDistanceFieldMRFRegularisation::ReportStartingEnergies(vtkDoubleArray* field)
{
  CMRFEnergyComputer computer(this->Dimensions,
    this->D,
    this->UseLocalWeights ? this->Weights.GetPointer() : nullptr,
    this->GlobalBeta);
  double membrane = 0.0;
  double spline = 0.0;
  computer.MembraneAndSplineEnergy(field, membrane, spline);
  std::cout << std::endl
            << "Starting energy membrane " << membrane << " spline " << spline << std::endl
            << std::endl;
}

void vtkDistanceFieldMRFRegularisation::ReportFinalEnergies(vtkDoubleArray* field)
{
  CMRFEnergyComputer computer(this->Dimensions,
    this->D,
    this->UseLocalWeights ? this->Weights.GetPointer() : nullptr,
    this->GlobalBeta);
  double membrane = 0.0;
  double spline = 0.0;
  computer.MembraneAndSplineEnergy(field, membrane, spline);
  this->FinalSplineEnergy = spline;
  std::cout << std::endl
            << "Final energy membrane " << membrane << " spline " << spline << std::endl;
}

double vtkDistanceFieldMRFRegularisation::DataWeight(vtkIdType v) const
{
  return this->WeightValues ? this->GlobalBeta * this->WeightValues[v] : this->GlobalBeta;
}

double vtkDistanceFieldMRFRegularisation::SplineUpdate(double* field,
  int x,
  int y,
  int z,
  bool clamped)
{
  const vtkIdType v = LinearIndex(x, y, z, this->Dimensions);
  double sum = 0.0;
  if (clamped)
  {
    // Border-clamped offsets along each axis, for offsets -2 .. 2, from the tables.
    const vtkIdType* xs = &this->ClampedOffsets[0][5 * static_cast<std::size_t>(x)];
    const vtkIdType* ys = &this->ClampedOffsets[1][5 * static_cast<std::size_t>(y)];
    const vtkIdType* zs = &this->ClampedOffsets[2][5 * static_cast<std::size_t>(z)];
    // The coefficients in their three groups of equal weight, as in the interior form.
    auto u = [&](int dx, int dy, int dz)
    { return field[v + xs[dx + 2] + ys[dy + 2] + zs[dz + 2]]; };
    const double faces =
      u(-1, 0, 0) + u(1, 0, 0) + u(0, -1, 0) + u(0, 1, 0) + u(0, 0, -1) + u(0, 0, 1);
    const double edges = u(-1, -1, 0) + u(1, -1, 0) + u(-1, 1, 0) + u(1, 1, 0) + u(-1, 0, -1) +
                         u(1, 0, -1) + u(-1, 0, 1) + u(1, 0, 1) + u(0, -1, -1) + u(0, 1, -1) +
                         u(0, -1, 1) + u(0, 1, 1);
    const double twos =
      u(-2, 0, 0) + u(2, 0, 0) + u(0, -2, 0) + u(0, 2, 0) + u(0, 0, -2) + u(0, 0, 2);
    sum = (KernelFace * faces + KernelEdge * edges + KernelDistanceTwo * twos) / -KernelCentre;
  }
  else
  {
    const std::size_t count = this->SplineCoefficients.size();
    for (std::size_t i = 0; i < count; ++i)
    {
      sum += this->SplineCoefficients[i].c * field[v + this->SplineLinearOffsets[i]];
    }
  }
  return StoreUpdate(field, v, sum, this->DataWeight(v), this->DataValues[v]);
}

double vtkDistanceFieldMRFRegularisation::MembraneUpdate(double* field, int x, int y, int z)
{
  const int* dims = this->Dimensions;
  const vtkIdType v = LinearIndex(x, y, z, dims);
  const double mean = (field[LinearIndex(ClampIndex(x - 1, dims[0]), y, z, dims)] +
                        field[LinearIndex(ClampIndex(x + 1, dims[0]), y, z, dims)] +
                        field[LinearIndex(x, ClampIndex(y - 1, dims[1]), z, dims)] +
                        field[LinearIndex(x, ClampIndex(y + 1, dims[1]), z, dims)] +
                        field[LinearIndex(x, y, ClampIndex(z - 1, dims[2]), dims)] +
                        field[LinearIndex(x, y, ClampIndex(z + 1, dims[2]), dims)]) /
                      6.0;
  return StoreUpdate(field, v, mean, std::min(1.0, this->DataWeight(v)), this->DataValues[v]);
}

double vtkDistanceFieldMRFRegularisation::UniformGradientUpdate(double* field, int x, int y, int z)
{
  const int* dims = this->Dimensions;
  const vtkIdType v = LinearIndex(x, y, z, dims);
  const double a = field[LinearIndex(ClampIndex(x - 1, dims[0]), y, z, dims)];
  const double b = field[LinearIndex(x, ClampIndex(y - 1, dims[1]), z, dims)];
  const double c = field[LinearIndex(x, y, ClampIndex(z - 1, dims[2]), dims)];
  const double h = this->Spacing;
  // The value whose one-sided differences to a, b and c have squared sum h^2.
  const double o = a + b + c;
  const double constant = a * a + b * b + c * c - h * h;
  const double discriminant = 4.0 * o * o - 12.0 * constant;
  double root = field[v];
  if (discriminant >= 0.0)
  {
    const double plus = (2.0 * o + std::sqrt(discriminant)) / 6.0;
    const double minus = (2.0 * o - std::sqrt(discriminant)) / 6.0;
    root = std::fabs(plus) > std::fabs(minus) ? minus : plus;
  }
  return StoreUpdate(field, v, root, std::min(1.0, this->DataWeight(v)), this->DataValues[v]);
}

double vtkDistanceFieldMRFRegularisation::UpdateVoxel(double* field,
  int x,
  int y,
  int z,
  bool unclampedSpline)
{
  switch (this->PriorType)
  {
    case 0:
      return this->SplineUpdate(field, x, y, z, !unclampedSpline);
    case 1:
      return this->MembraneUpdate(field, x, y, z);
    default:
      return this->UniformGradientUpdate(field, x, y, z);
  }
}

void vtkDistanceFieldMRFRegularisation::RunICM(vtkDoubleArray* fieldArray)
{
  std::cout << "Starting ICM optimisation" << this->PriorDescription() << std::endl;
  this->ReportStartingEnergies(fieldArray);
  double* field = fieldArray->GetPointer(0);

  const int* dims = this->Dimensions;
  const std::size_t count = this->VisitOrder.size();
  bool stop = false;
  for (int i = 0; i < this->MaxIterations && !stop; ++i)
  {
    const bool report = i < 10 || i % ICMReportInterval == 0;
    if (report)
    {
      std::cout << "\rIteration: " << i << " ";
    }
    double sum = 0.0;
    std::size_t changed = 0;
    for (const VoxelIndex& voxel : this->VisitOrder)
    {
      const double change = this->UpdateVoxel(
        field, voxel.x, voxel.y, voxel.z, FarFromFaces(voxel.x, voxel.y, voxel.z, dims));
      sum += change * change;
      if (change > this->RMSThreshold)
      {
        ++changed;
      }
    }
    const double rms = count > 0 ? std::sqrt(sum / count) : 0.0;
    if (report)
    {
      std::cout << "RMS (change) " << rms << " changed: " << changed
                << " !changed: " << count - changed << "      ";
    }
    if (rms < this->RMSThreshold)
    {
      std::cout << "Stopping since RMS is less than RMS threshold of " << this->RMSThreshold
                << std::endl;
      stop = true;
    }
  }
  std::cout << std::endl;
  this->ReportFinalEnergies(fieldArray);
}

void vtkDistanceFieldMRFRegularisation::RunICMWithMemory(vtkDoubleArray* fieldArray)
{
  std::cout << "Starting ICM optimisation with memory" << this->PriorDescription() << std::endl;
  this->ReportStartingEnergies(fieldArray);
  double* field = fieldArray->GetPointer(0);

  const int* dims = this->Dimensions;
  const vtkIdType n = LinearIndex(0, 0, dims[2], dims);
  std::vector<VoxelIndex> current(this->VisitOrder);
  std::vector<VoxelIndex> next;
  bool stop = false;
  for (int i = 0; i < this->MaxIterations && !stop; ++i)
  {
    const bool report = i < 10 || i % ICMReportInterval == 0;
    if (report)
    {
      std::cout << "\rIteration: " << i << " ";
    }
    double sum = 0.0;
    std::size_t changed = 0;
    for (const VoxelIndex& voxel : current)
    {
      // Voxels re-enter the list from anywhere in the volume, so clamp near the faces.
      const double change = this->UpdateVoxel(
        field, voxel.x, voxel.y, voxel.z, FarFromFaces(voxel.x, voxel.y, voxel.z, dims));
      this->VisitCounters[LinearIndex(voxel.x, voxel.y, voxel.z, dims)] += VisitedMark;
      if (std::fabs(change) > MemoryChangeFraction * this->RMSThreshold)
      {
        ++changed;
        // A change disturbs the 3x3x3 block around the voxel.
        for (int z = std::max(0, voxel.z - 1); z <= std::min(dims[2] - 1, voxel.z + 1); ++z)
        {
          for (int y = std::max(0, voxel.y - 1); y <= std::min(dims[1] - 1, voxel.y + 1); ++y)
          {
            for (int x = std::max(0, voxel.x - 1); x <= std::min(dims[0] - 1, voxel.x + 1); ++x)
            {
              ++this->VisitCounters[LinearIndex(x, y, z, dims)];
            }
          }
        }
      }
      sum += change * change;
    }
    const std::size_t visited = current.size();
    const double rms = visited > 0 ? std::sqrt(sum / visited) : 0.0;

    // Visited voxels next to a change come back, in scan order.
    next.clear();
    vtkIdType v = 0;
    for (int z = 0; z < dims[2]; ++z)
    {
      for (int y = 0; y < dims[1]; ++y)
      {
        for (int x = 0; x < dims[0]; ++x, ++v)
        {
          if (this->VisitCounters[v] > VisitedMark)
          {
            next.push_back({ x, y, z });
            this->VisitCounters[v] = 0;
          }
        }
      }
    }
    assert(v == n);
    (void)n;
    if (report)
    {
      std::cout << "RMS (change) " << rms << " changed: " << changed
                << " !changed: " << visited - changed << " visits " << next.size() << "     ";
    }
    if (rms < this->RMSThreshold)
    {
      std::cout << "Stopping since RMS is less than RMS threshold of " << this->RMSThreshold
                << std::endl;
      stop = true;
    }
    if (next.empty())
    {
      std::cout << "Stopping since visitlist is empty" << std::endl;
      stop = true;
    }
    current.swap(next);
  }
  std::cout << std::endl;
  this->ReportFinalEnergies(fieldArray);
}

double vtkDistanceFieldMRFRegularisation::ConvolutionUpdate(const double* input,
  double* output,
  int x,
  int y,
  int z,
  bool clamped)
{
  const int* dims = this->Dimensions;
  const vtkIdType v = LinearIndex(x, y, z, dims);
  double sum = 0.0;
  if (clamped)
  {
    int k = 0;
    for (int dz = -2; dz <= 2; ++dz)
    {
      const int zc = ClampIndex(z + dz, dims[2]);
      for (int dy = -2; dy <= 2; ++dy)
      {
        const int yc = ClampIndex(y + dy, dims[1]);
        for (int dx = -2; dx <= 2; ++dx, ++k)
        {
          sum +=
            this->SplineKernel[k] * input[LinearIndex(ClampIndex(x + dx, dims[0]), yc, zc, dims)];
        }
      }
    }
  }
  else
  {
    const std::size_t count = this->KernelLinearOffsets.size();
    for (std::size_t k = 0; k < count; ++k)
    {
      sum += this->SplineKernel[k] * input[v + this->KernelLinearOffsets[k]];
    }
  }
  const double t = this->DataWeight(v);
  const double old = input[v];
  const double full = (1.0 - t) * sum + t * this->DataValues[v] - old;
  output[v] = old + ConvolutionDamping * full;
  return full * full;
}

double vtkDistanceFieldMRFRegularisation::UpdateInteriorSlabs(ThreadArgs& args)
{
  const int* dims = args.Dimensions;
  double sum = 0.0;
  for (int z = args.StartSlice; z < args.EndSlice; ++z)
  {
    for (int y = 2; y < dims[1] - 2; ++y)
    {
      for (int x = 2; x < dims[0] - 2; ++x)
      {
        sum += this->ConvolutionUpdate(args.Input, args.Output, x, y, z, false);
      }
    }
  }
  return sum;
}

double vtkDistanceFieldMRFRegularisation::UpdateBoundaryRing(ThreadArgs& args)
{
  const int* dims = args.Dimensions;
  const int rows[4] = { 0, 1, dims[1] - 2, dims[1] - 1 };
  const int columns[4] = { 0, 1, dims[0] - 2, dims[0] - 1 };
  double sum = 0.0;
  for (int z = args.StartSlice; z < args.EndSlice; ++z)
  {
    for (const int y : rows)
    {
      for (int x = 0; x < dims[0]; ++x)
      {
        sum += this->ConvolutionUpdate(args.Input, args.Output, x, y, z, true);
      }
    }
    for (int y = 2; y < dims[1] - 2; ++y)
    {
      for (const int x : columns)
      {
        sum += this->ConvolutionUpdate(args.Input, args.Output, x, y, z, true);
      }
    }
  }
  return sum;
}

double vtkDistanceFieldMRFRegularisation::UpdateWholeSlice(const double* input,
  double* output,
  int z)
{
  double sum = 0.0;
  for (int y = 0; y < this->Dimensions[1]; ++y)
  {
    for (int x = 0; x < this->Dimensions[0]; ++x)
    {
      sum += this->ConvolutionUpdate(input, output, x, y, z, true);
    }
  }
  return sum;
}

void vtkDistanceFieldMRFRegularisation::RunConvolutionICM(vtkDoubleArray* fieldArray)
{
  std::cout << "Starting ICM (convolution) optimisation" << this->PriorDescription() << " ("
            << this->NumberOfThreads << " threads)" << std::endl;
  this->ReportStartingEnergies(fieldArray);
  double* field = fieldArray->GetPointer(0);

  const int* dims = this->Dimensions;
  const vtkIdType n = LinearIndex(0, 0, dims[2], dims);
  std::vector<double> next(field, field + n);

  // Interior slices [2, nz-2) split into one contiguous range per task; the last takes the rest.
  const int tasks = this->NumberOfThreads;
  const int interior = dims[2] - 4;
  const int share = interior / tasks;
  std::vector<ThreadArgs> ranges(static_cast<std::size_t>(tasks));
  for (int i = 0; i < tasks; ++i)
  {
    ranges[i].StartSlice = 2 + i * share;
    ranges[i].EndSlice = i == tasks - 1 ? dims[2] - 2 : 2 + (i + 1) * share;
    ranges[i].Input = field;
    ranges[i].Output = next.data();
    ranges[i].Dimensions = dims;
  }

  std::vector<std::future<double>> futures(static_cast<std::size_t>(tasks));
  bool stop = false;
  for (int sweep = 0; sweep < this->MaxIterations && !stop; ++sweep)
  {
    const bool report = sweep < 10 || sweep % ConvolutionReportInterval == 0;
    if (report)
    {
      std::cout << "\rIteration: " << sweep << " ";
    }
    double sum = 0.0;
    // Phase 1: interior slabs on the tasks, the two lowest slices here.
    for (int i = 0; i < tasks; ++i)
    {
      futures[i] = std::async(std::launch::async,
        &vtkDistanceFieldMRFRegularisation::UpdateInteriorSlabs,
        this,
        std::ref(ranges[i]));
    }
    sum += this->UpdateWholeSlice(field, next.data(), 0);
    sum += this->UpdateWholeSlice(field, next.data(), 1);
    for (std::future<double>& future : futures)
    {
      sum += future.get();
    }
    // Phase 2: the rings around the slabs on the tasks, the two highest slices here.
    for (int i = 0; i < tasks; ++i)
    {
      futures[i] = std::async(std::launch::async,
        &vtkDistanceFieldMRFRegularisation::UpdateBoundaryRing,
        this,
        std::ref(ranges[i]));
    }
    sum += this->UpdateWholeSlice(field, next.data(), dims[2] - 2);
    sum += this->UpdateWholeSlice(field, next.data(), dims[2] - 1);
    for (std::future<double>& future : futures)
    {
      sum += future.get();
    }

    const double rms = std::sqrt(sum / n);
    if (rms <= 0.0 || rms > ImplausibleRMS)
    {
      std::cout << sweep << " Something wrong with RMS " << rms << std::endl;
    }
    if (report)
    {
      std::cout << "RMS (change) " << rms << "      ";
    }
    if (rms < this->RMSThreshold)
    {
      std::cout << "Stopping since RMS is less than RMS threshold of " << this->RMSThreshold
                << std::endl;
      stop = true;
    }
    std::copy(next.begin(), next.end(), field);
  }
  std::cout << std::endl;
  this->ReportFinalEnergies(fieldArray);
}

vtkDistanceFieldMRFRegularisation::SlabSweepContext
vtkDistanceFieldMRFRegularisation::MakeSlabSweepContext(double* field) const
{
  SlabSweepContext context;
  context.Field = field;
  context.Data = this->DataValues;
  context.Weights = this->WeightValues;
  context.Beta = this->GlobalBeta;
  context.StrideY = this->Dimensions[0];
  context.StrideZ = static_cast<vtkIdType>(this->Dimensions[0]) * this->Dimensions[1];
  context.ChangedThreshold = this->RMSThreshold;
  context.NearZero = ConvergenceBandInVoxels * this->Spacing;
  return context;
}

namespace
{
// The spline rule two voxels away from every face, without clamping. The 24 coefficients fall
// into three groups of equal weight; summing each group first saves most of the
// multiplications.
template<bool Weighted>
[[gnu::always_inline]] inline double InteriorSplineUpdate(
  const vtkDistanceFieldMRFRegularisation::SlabSweepContext& c,
  vtkIdType v)
{
  const vtkIdType sx = 1;
  const vtkIdType sy = c.StrideY;
  const vtkIdType sz = c.StrideZ;
  const double* u = c.Field + v;
  const double faces = u[-sx] + u[sx] + u[-sy] + u[sy] + u[-sz] + u[sz];
  const double edges = u[-sx - sy] + u[sx - sy] + u[-sx + sy] + u[sx + sy] + u[-sx - sz] +
                       u[sx - sz] + u[-sx + sz] + u[sx + sz] + u[-sy - sz] + u[sy - sz] +
                       u[-sy + sz] + u[sy + sz];
  const double twos = u[-2 * sx] + u[2 * sx] + u[-2 * sy] + u[2 * sy] + u[-2 * sz] + u[2 * sz];
  const double sum =
    (KernelFace * faces + KernelEdge * edges + KernelDistanceTwo * twos) / -KernelCentre;
  const double t = Weighted ? c.Beta * c.Weights[v] : c.Beta;
  return StoreUpdate(c.Field, v, sum, t, c.Data[v]);
}

// Adds one voxel's change to its slab's sums. Written without branches on the values: a sweep
// is bound by the latency of the update chain, and mispredicted branches would stall it.
template<bool Weighted>
[[gnu::always_inline]] inline void Account(
  const vtkDistanceFieldMRFRegularisation::SlabSweepContext& c,
  vtkDistanceFieldMRFRegularisation::SlabSweep& result,
  vtkIdType v,
  double change)
{
  const double updated = c.Field[v];
  result.SquaredChange += change * change;
  result.Changed += change > c.ChangedThreshold ? 1 : 0;
  // Voxels that no data weighs do not place the surface.
  const bool watched = std::fabs(updated) < c.NearZero && (!Weighted || c.Weights[v] > 0.0);
  result.LargestNearZeroChange =
    std::max(result.LargestNearZeroChange, watched ? std::fabs(change) : 0.0);
  ++result.Visited;
}

// The banded voxels of two independent slabs, visited alternately. Each slab keeps its own order
// and its own sums, so the values and sums are those of sweeping one slab after the other; the
// two update chains do not depend on each other, so the processor overlaps their latencies.
template<bool Weighted>
void SweepBandedPair(const vtkDistanceFieldMRFRegularisation::SlabSweepContext& c,
  const std::vector<vtkIdType>& first,
  const std::vector<vtkIdType>* second,
  bool forward,
  vtkDistanceFieldMRFRegularisation::SlabSweep& firstResult,
  vtkDistanceFieldMRFRegularisation::SlabSweep& secondResult)
{
  const std::ptrdiff_t step = forward ? 1 : -1;
  const std::size_t firstCount = first.size();
  const std::size_t secondCount = second ? second->size() : 0;
  const vtkIdType* a =
    firstCount > 0 ? (forward ? first.data() : first.data() + firstCount - 1) : nullptr;
  const vtkIdType* b =
    secondCount > 0 ? (forward ? second->data() : second->data() + secondCount - 1) : nullptr;
  const std::size_t common = std::min(firstCount, secondCount);
  for (std::size_t i = 0; i < common; ++i, a += step, b += step)
  {
    const vtkIdType va = *a;
    const vtkIdType vb = *b;
    const double changeA = InteriorSplineUpdate<Weighted>(c, va);
    const double changeB = InteriorSplineUpdate<Weighted>(c, vb);
    Account<Weighted>(c, firstResult, va, changeA);
    Account<Weighted>(c, secondResult, vb, changeB);
  }
  for (std::size_t i = common; i < firstCount; ++i, a += step)
  {
    Account<Weighted>(c, firstResult, *a, InteriorSplineUpdate<Weighted>(c, *a));
  }
  for (std::size_t i = common; i < secondCount; ++i, b += step)
  {
    Account<Weighted>(c, secondResult, *b, InteriorSplineUpdate<Weighted>(c, *b));
  }
}

// The voxels x in [2, nx-2) of two rows of independent slabs, both two from every face,
// alternately; as SweepBandedPair.
template<bool Weighted>
void SweepInteriorRowPair(const vtkDistanceFieldMRFRegularisation::SlabSweepContext& c,
  vtkIdType firstRow,
  vtkIdType secondRow,
  int nx,
  bool forward,
  vtkDistanceFieldMRFRegularisation::SlabSweep& firstResult,
  vtkDistanceFieldMRFRegularisation::SlabSweep& secondResult)
{
  const int count = nx - 4;
  for (int i = 0; i < count; ++i)
  {
    const int x = forward ? 2 + i : nx - 3 - i;
    const vtkIdType va = firstRow + x;
    const vtkIdType vb = secondRow + x;
    const double changeA = InteriorSplineUpdate<Weighted>(c, va);
    const double changeB = InteriorSplineUpdate<Weighted>(c, vb);
    Account<Weighted>(c, firstResult, va, changeA);
    Account<Weighted>(c, secondResult, vb, changeB);
  }
}
}

template<bool Weighted>
void vtkDistanceFieldMRFRegularisation::SweepRow(const SlabSweepContext& context,
  int y,
  int z,
  bool forward,
  int firstColumn,
  int endColumn,
  SlabSweep& result)
{
  const int* dims = this->Dimensions;
  const vtkIdType rowStart = LinearIndex(0, y, z, dims);
  // Clamping is a no-op two voxels away from every face.
  const bool rowFarFromFaces = y >= 2 && y < dims[1] - 2 && z >= 2 && z < dims[2] - 2;
  const int count = endColumn - firstColumn;
  for (int i = 0; i < count; ++i)
  {
    const int x = forward ? firstColumn + i : endColumn - 1 - i;
    const vtkIdType v = rowStart + x;
    const bool farFromFaces = rowFarFromFaces && x >= 2 && x < dims[0] - 2;
    const double change = farFromFaces && this->PriorType == 0
                            ? InteriorSplineUpdate<Weighted>(context, v)
                            : this->UpdateVoxel(context.Field, x, y, z, farFromFaces);
    Account<Weighted>(context, result, v, change);
  }
}

template<bool Weighted>
void vtkDistanceFieldMRFRegularisation::SweepSlabPair(double* field,
  int first,
  int second,
  bool forward,
  SlabSweep& firstResult,
  SlabSweep& secondResult)
{
  const SlabSweepContext context = this->MakeSlabSweepContext(field);
  const bool hasSecond = second >= 0;
  if (this->BandedICM && this->PriorType == 0)
  {
    // Band voxels are two from every face: no clamping.
    SweepBandedPair<Weighted>(context,
      this->SlabVisitLists[first],
      hasSecond ? &this->SlabVisitLists[second] : nullptr,
      forward,
      firstResult,
      secondResult);
    return;
  }
  if (this->BandedICM)
  {
    for (const int slab : { first, second })
    {
      if (slab < 0)
      {
        continue;
      }
      SlabSweep& result = slab == first ? firstResult : secondResult;
      const std::vector<vtkIdType>& list = this->SlabVisitLists[slab];
      const std::size_t count = list.size();
      const int nx = this->Dimensions[0];
      const int ny = this->Dimensions[1];
      for (std::size_t i = 0; i < count; ++i)
      {
        const vtkIdType v = list[forward ? i : count - 1 - i];
        const int x = static_cast<int>(v % nx);
        const int y = static_cast<int>((v / nx) % ny);
        const int z = static_cast<int>(v / (static_cast<vtkIdType>(nx) * ny));
        Account<Weighted>(context, result, v, this->UpdateVoxel(field, x, y, z, true));
      }
    }
    return;
  }

  // Every voxel, row by row; the rows of the two slabs alternate, and inside rows two from every
  // face their voxels alternate too.
  const int* dims = this->Dimensions;
  auto sliceRange = [&](int slab, int& zBegin, int& zEnd)
  {
    zBegin = slab * SlabThickness;
    zEnd = std::min(dims[2], zBegin + SlabThickness);
  };
  int firstBegin;
  int firstEnd;
  sliceRange(first, firstBegin, firstEnd);
  int secondBegin = 0;
  int secondEnd = 0;
  if (hasSecond)
  {
    sliceRange(second, secondBegin, secondEnd);
  }
  const int firstSlices = firstEnd - firstBegin;
  const int secondSlices = secondEnd - secondBegin;
  const bool interleaveColumns = this->PriorType == 0 && dims[0] > 4;
  for (int k = 0; k < std::max(firstSlices, secondSlices); ++k)
  {
    const bool inFirst = k < firstSlices;
    const bool inSecond = k < secondSlices;
    const int zFirst = forward ? firstBegin + k : firstEnd - 1 - k;
    const int zSecond = forward ? secondBegin + k : secondEnd - 1 - k;
    const bool pairSlices = inFirst && inSecond && interleaveColumns && zFirst >= 2 &&
                            zFirst < dims[2] - 2 && zSecond >= 2 && zSecond < dims[2] - 2;
    for (int j = 0; j < dims[1]; ++j)
    {
      const int y = forward ? j : dims[1] - 1 - j;
      if (pairSlices && y >= 2 && y < dims[1] - 2)
      {
        // The clamped ends of both rows in their own order around the interleaved middle.
        const int headBegin = forward ? 0 : dims[0] - 2;
        const int tailBegin = forward ? dims[0] - 2 : 0;
        this->SweepRow<Weighted>(
          context, y, zFirst, forward, headBegin, headBegin + 2, firstResult);
        this->SweepRow<Weighted>(
          context, y, zSecond, forward, headBegin, headBegin + 2, secondResult);
        SweepInteriorRowPair<Weighted>(context,
          LinearIndex(0, y, zFirst, dims),
          LinearIndex(0, y, zSecond, dims),
          dims[0],
          forward,
          firstResult,
          secondResult);
        this->SweepRow<Weighted>(
          context, y, zFirst, forward, tailBegin, tailBegin + 2, firstResult);
        this->SweepRow<Weighted>(
          context, y, zSecond, forward, tailBegin, tailBegin + 2, secondResult);
        continue;
      }
      if (inFirst)
      {
        this->SweepRow<Weighted>(context, y, zFirst, forward, 0, dims[0], firstResult);
      }
      if (inSecond)
      {
        this->SweepRow<Weighted>(context, y, zSecond, forward, 0, dims[0], secondResult);
      }
    }
  }
}

void vtkDistanceFieldMRFRegularisation::RunSlabOrderedICM(vtkDoubleArray* fieldArray)
{
  std::cout << "Starting ICM optimisation in slab order" << this->PriorDescription() << std::endl;
  this->ReportStartingEnergies(fieldArray);
  double* field = fieldArray->GetPointer(0);

  const int slabs = (this->Dimensions[2] + SlabThickness - 1) / SlabThickness;
  const int evenSlabs = (slabs + 1) / 2;
  const int oddSlabs = slabs / 2;
  std::vector<SlabSweep> results(static_cast<std::size_t>(slabs));
  this->SweepsRun = 0;
  std::vector<double> nearZeroChanges;
  CProgressIndicator progress("Regularisation sweeps", this->MaxIterations, std::cout);

  // One team of threads for all sweeps. Each member sweeps the same run of slab pairs in every
  // sweep, so that its part of the grid stays in its core's cache; the runs hold about equal
  // numbers of voxels to update (the band is seldom spread evenly over the slices).
  CThreadTeam team(this->NumberOfThreads);
  const int members = team.Size();
  auto pairRuns = [&](int parity, int slabsOfParity)
  {
    std::vector<long long> costs;
    for (int item = 0; item < (slabsOfParity + 1) / 2; ++item)
    {
      long long cost = 0;
      for (const int slab : { 4 * item + parity, 4 * item + parity + 2 })
      {
        if (slab < slabs)
        {
          const int slices = std::min(SlabThickness, this->Dimensions[2] - slab * SlabThickness);
          cost += this->BandedICM ? static_cast<long long>(this->SlabVisitLists[slab].size())
                                  : static_cast<long long>(slices) * this->Dimensions[0] *
                                      this->Dimensions[1];
        }
      }
      costs.push_back(cost);
    }
    return CThreadTeam::Split(costs, members);
  };
  const std::vector<int> runsOfParity[2] = { pairRuns(0, evenSlabs), pairRuns(1, oddSlabs) };
  bool stop = false;
  for (int i = 0; i < this->MaxIterations && !stop; ++i)
  {
    const bool report = i < 10 || i % ICMReportInterval == 0;
    if (report)
    {
      std::cout << "\rIteration: " << i << " ";
    }
    const bool forward = i % 2 == 0;
    // Slabs of one parity are two slices apart at least, beyond the reach of every rule. Each
    // item sweeps two of them together (slabs p, p + 2 of parity p mod 2).
    auto sweepPairs = [&](int parity)
    {
      const std::vector<int>& runs = runsOfParity[parity];
      team.Run(
        [&](int member)
        {
          for (int item = runs[member]; item < runs[member + 1]; ++item)
          {
            const int first = 4 * item + parity;
            const int second = first + 2 < slabs ? first + 2 : -1;
            // Sums in locals, written back once: the slabs' entries of results share cache
            // lines across the members.
            SlabSweep firstResult;
            SlabSweep secondResult;
            if (this->WeightValues)
            {
              this->SweepSlabPair<true>(field, first, second, forward, firstResult, secondResult);
            }
            else
            {
              this->SweepSlabPair<false>(field, first, second, forward, firstResult, secondResult);
            }
            results[first] = firstResult;
            if (second >= 0)
            {
              results[second] = secondResult;
            }
          }
        });
    };
    sweepPairs(0);
    sweepPairs(1);
    ++this->SweepsRun;
    progress.Update(this->SweepsRun);

    // Sums in slab order, whatever thread swept which slab.
    SlabSweep total;
    for (const SlabSweep& slab : results)
    {
      total.SquaredChange += slab.SquaredChange;
      total.Changed += slab.Changed;
      total.LargestNearZeroChange =
        std::max(total.LargestNearZeroChange, slab.LargestNearZeroChange);
      total.Visited += slab.Visited;
    }
    const double rms =
      total.Visited > 0 ? std::sqrt(total.SquaredChange / static_cast<double>(total.Visited)) : 0.0;
    if (report)
    {
      std::cout << "RMS (change) " << rms << " changed: " << total.Changed
                << " !changed: " << total.Visited - total.Changed << "      ";
    }
    if (rms < this->RMSThreshold)
    {
      std::cout << "Stopping since RMS is less than RMS threshold of " << this->RMSThreshold
                << std::endl;
      stop = true;
    }
    else if (this->ConvergenceTolerance > 0.0)
    {
      // Gauss-Seidel shrinks the error by a roughly steady factor rho per sweep, so the changes
      // still to come add up to about change * rho / (1 - rho); rho is measured over the last
      // ContractionWindow sweeps.
      nearZeroChanges.push_back(total.LargestNearZeroChange);
      const std::size_t count = nearZeroChanges.size();
      if (count > ContractionWindow)
      {
        const double earlier = nearZeroChanges[count - 1 - ContractionWindow];
        const double latest = nearZeroChanges.back();
        const double rho =
          earlier > 0.0 ? std::pow(latest / earlier, 1.0 / ContractionWindow) : 0.0;
        const double remaining = rho < 1.0 ? latest * rho / (1.0 - rho) : VTK_DOUBLE_MAX;
        if (remaining < this->ConvergenceTolerance)
        {
          std::cout << "\rIteration: " << i << " RMS (change) " << rms
                    << " Stopping since the change still to come near the zero level (" << remaining
                    << ") is below " << this->ConvergenceTolerance << std::endl;
          stop = true;
        }
      }
    }
  }
  progress.Finish();
  fieldArray->Modified();
  std::cout << std::endl;
  this->ReportFinalEnergies(fieldArray);
}

void vtkDistanceFieldMRFRegularisation::RunConjugateGradient(vtkDoubleArray* field)
{
  std::cout << "Starting Conjugate Gradient optimisation" << std::endl;
  this->ReportStartingEnergies(field);

  const vtkIdType n = field->GetNumberOfTuples();
  CMRFCostFunction cost(static_cast<int>(n),
    this->Dimensions,
    this->D,
    this->UseLocalWeights ? this->Weights.GetPointer() : nullptr,
    this->GlobalBeta,
    this->PriorType);
  vnl_vector<double> x(field->GetPointer(0), static_cast<std::size_t>(n));

  vnl_conjugate_gradient minimiser(cost);
  minimiser.set_x_tolerance(CGXTolerance);
  minimiser.set_max_function_evals(CGMaxFunctionEvaluations);
  minimiser.set_f_tolerance(this->CGTolerance);
  minimiser.set_g_tolerance(this->CGTolerance);
  minimiser.set_epsilon_function(CGFunctionEpsilon);
  minimiser.minimize(x);
  std::cout << std::endl;
  minimiser.diagnose_outcome(std::cout);

  std::copy(x.begin(), x.end(), field->GetPointer(0));
  field->Modified();
  this->ReportFinalEnergies(field);
}

void vtkDistanceFieldMRFRegularisation::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "MaxIterations: " << this->MaxIterations << "\n";
  os << indent << "BandedICM: " << this->BandedICM << "\n";
  os << indent << "ICMWithMemory: " << this->ICMWithMemory << "\n";
  os << indent << "GlobalBeta: " << this->GlobalBeta << "\n";
  os << indent << "RMSThreshold: " << this->RMSThreshold << "\n";
  os << indent << "CGTolerance: " << this->CGTolerance << "\n";
  os << indent << "FinalSplineEnergy: " << this->FinalSplineEnergy << "\n";
  os << indent << "LocalWeightMaxDist: " << this->LocalWeightMaxDist << "\n";
  os << indent << "ReferenceVolume: " << this->ReferenceVolume.GetPointer() << "\n";
  os << indent << "ReferencePolyData: " << this->ReferencePolyData.GetPointer() << "\n";
  os << indent << "WeightMode: " << this->WeightMode << "\n";
  os << indent << "PriorType: " << this->PriorType << "\n";
  os << indent << "Optimisation: " << this->Optimisation << "\n";
  os << indent << "LocalWeights: " << this->LocalWeights.GetPointer() << "\n";
  os << indent << "UseLocalWeights: " << this->UseLocalWeights << "\n";
  os << indent << "NumberOfThreads: " << this->NumberOfThreads << "\n";
  os << indent << "SlabOrderedICM: " << this->SlabOrderedICM << "\n";
  os << indent << "ConvergenceTolerance: " << this->ConvergenceTolerance << "\n";
}

}
