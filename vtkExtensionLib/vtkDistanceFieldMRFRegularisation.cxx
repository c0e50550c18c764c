/*
 * Smooths a voxel field in one pipeline execution. RequestData copies the input values into the
 * output, picks the local weights, builds the optimiser and then hands raw pointers to Solver,
 * which starts from the copied values. The order matters: the copy comes before the steps that can
 * still refuse, so that a refused run leaves valid values behind. Weights come from the reference
 * volume and reference points when these are usable, otherwise from the image given to
 * SetLocalWeights, otherwise there are none. ReferenceWeights and Solver are members, so their
 * results can be read after the execution.
 */
#include "vtkExtensionLib/vtkDistanceFieldMRFRegularisation.h"

#include "common/ParallelFor.h"

#include "vtkExtensionLib/CConjugateGradientOptimiser.h"
#include "vtkExtensionLib/CConvolutionICMOptimiser.h"
#include "vtkExtensionLib/CICMOptimiser.h"
#include "vtkExtensionLib/CICMWithMemoryOptimiser.h"

#include <vtkDataArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace tessela
{

vtkStandardNewMacro(vtkDistanceFieldMRFRegularisation);

namespace
{
// Fractiles that map reference scalars onto [0, 1].
constexpr double LowWeightFractile = 0.05;
constexpr double HighWeightFractile = 0.95;

// Tests the type by its code, so a floating-point array is turned down even when it holds whole
// numbers. VTK_ID_TYPE has its own code beside the plain integer types and needs its own case.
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

// NaN fails both comparisons and comes back as it is.
inline double Clamp01(double value)
{
  return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
}

// The one-component double scalars of an image, or null.
vtkDoubleArray* FieldValues(vtkImageData* image)
{
  // SafeDownCast turns a null pointer or another scalar type into null, so missing scalars and
  // float scalars give the same answer as a null image.
  vtkDoubleArray* scalars =
    image ? vtkDoubleArray::SafeDownCast(image->GetPointData()->GetScalars()) : nullptr;
  return scalars && scalars->GetNumberOfComponents() == 1 ? scalars : nullptr;
}
}

vtkDistanceFieldMRFRegularisation::vtkDistanceFieldMRFRegularisation() = default;

vtkDistanceFieldMRFRegularisation::~vtkDistanceFieldMRFRegularisation() = default;

// Takes both the image and its scalar array, after checking that there is one double per tuple.
// The number of voxels is not compared here, because the input is not known yet. A refused image,
// null included, leaves the earlier weights in force.
void vtkDistanceFieldMRFRegularisation::SetLocalWeights(vtkImageData* weights)
{
  vtkDoubleArray* scalars =
    weights ? vtkDoubleArray::SafeDownCast(weights->GetPointData()->GetScalars()) : nullptr;
  if (!scalars || scalars->GetNumberOfComponents() != 1)
  {
    vtkErrorMacro(<< "Local weights need an image with one double per voxel");
    return;
  }
  // The array is compared as well as the image, since the same image may have been given new
  // scalars. Without the early return a repeated call would mark the filter as modified and make
  // it run again.
  if (this->LocalWeights == weights && this->Weights == scalars && this->UseLocalWeights)
  {
    return;
  }
  this->LocalWeights = weights;
  // This reference keeps the array alive by itself. If the image later gets other scalars, the
  // filter goes on using this array until SetLocalWeights is called again.
  this->Weights = scalars;
  this->UseLocalWeights = true;
  this->Modified();
}

int vtkDistanceFieldMRFRegularisation::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkImageData* input = vtkImageData::GetData(inputVector[0]);
  vtkImageData* output = vtkImageData::GetData(outputVector);
  vtkDoubleArray* data = FieldValues(input);
  if (!data || !output || input->GetNumberOfPoints() == 0)
  {
    vtkErrorMacro(<< "Something wrong with input or output");
    return 0;
  }
  // From here on the output holds a copy of the input, so the failures below leave it unsmoothed
  // but filled.
  vtkDoubleArray* field =
    this->AllocateOutputField(outputVector->GetInformationObject(0), data, output);
  if (!field)
  {
    vtkErrorMacro(<< "Something wrong with input or output");
    return 0;
  }
  vtkDoubleArray* weights = this->WeightsInForce(input);

  int dimensions[3];
  input->GetDimensions(dimensions);
  std::string why;
  // A null result is a refusal with its reason in why, for example when sparse Cholesky is chosen
  // with the membrane prior.
  std::unique_ptr<CMRFOptimiser> optimiser = this->MakeOptimiser(dimensions, why);
  if (!optimiser)
  {
    vtkErrorMacro(<< why);
    return 0;
  }

  CDistanceFieldRegulariser& solver = this->Solver;
  // The solver gets the x spacing alone, so the voxels are taken to be cubes.
  solver.SetGrid(dimensions, input->GetSpacing()[0]);
  solver.SetData(data->GetPointer(0), static_cast<std::size_t>(data->GetNumberOfValues()));
  // The solver gets a bare pointer. ReferenceWeights or Weights owns the array behind it and holds
  // it during the run. Null with size 0 means no local weights.
  solver.SetWeights(weights ? weights->GetPointer(0) : nullptr,
    weights ? static_cast<std::size_t>(weights->GetNumberOfValues()) : 0u);
  solver.SetPrior(static_cast<CMRFVoxelRules::Prior>(this->PriorType));
  solver.SetGlobalBeta(this->GlobalBeta);
  solver.SetMaxIterations(this->MaxIterations);
  solver.SetRMSThreshold(this->RMSThreshold);
  solver.SetBanded(this->BandedICM != 0);
  // Ownership passes to the solver, and the local pointer is empty afterwards.
  solver.SetOptimiser(std::move(optimiser));
  if (!solver.Run(field->GetPointer(0)))
  {
    vtkErrorMacro(<< solver.GetErrorMessage());
    return 0;
  }
  // The values were written through a raw pointer, which VTK cannot notice, so the array has to be
  // marked as changed by hand.
  field->Modified();
  // Reached after a successful run only; a failed one keeps the energy of the run before.
  this->FinalSplineEnergy = solver.GetFinalSplineEnergy();
  return 1;
}

void vtkDistanceFieldMRFRegularisation::SimpleExecute(vtkImageData*, vtkImageData*) {}

vtkDoubleArray* vtkDistanceFieldMRFRegularisation::AllocateOutputField(
  vtkInformation* outputInformation,
  vtkDoubleArray* data,
  vtkImageData* output)
{
  // As the base class allocates: the whole extent, the scalar type of the pipeline information.
  output->SetExtent(outputInformation->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT()));
  // The scalar type comes from the pipeline information. If that is not double with one component,
  // FieldValues gives null below and the request fails.
  output->AllocateScalars(outputInformation);
  vtkDoubleArray* field = FieldValues(output);
  // The whole extent can differ from the extent the input really holds. Equal tuple counts are
  // what keeps the copy below inside both buffers.
  if (!field || field->GetNumberOfTuples() != data->GetNumberOfTuples())
  {
    return nullptr;
  }
  // The sweeps start from the data; a refused run leaves the output equal to the input.
  std::copy(
    data->GetPointer(0), data->GetPointer(0) + data->GetNumberOfValues(), field->GetPointer(0));
  return field;
}

vtkDoubleArray* vtkDistanceFieldMRFRegularisation::WeightsInForce(vtkImageData* input)
{
  // Cleared first, so that GetReferenceWeights does not return the image of an earlier execution
  // when this one computes none.
  this->ReferenceWeights = nullptr;
  if (this->ReferenceVolume && this->ReferencePolyData)
  {
    this->ReferenceWeights = this->ComputeWeightsFromReference(input);
  }
  if (this->ReferenceWeights)
  {
    return FieldValues(this->ReferenceWeights);
  }
  return this->UseLocalWeights ? this->Weights.GetPointer() : nullptr;
}

// Tests the choices in order of precedence, and the first match wins. With the spline prior the
// choice is replaced by ICM before the tests, so sparse Cholesky is then ignored instead of
// refused. Among the ICM variants, ICMWithMemory beats SlabOrderedICM, which beats the convolution
// form.
std::unique_ptr<CMRFOptimiser> vtkDistanceFieldMRFRegularisation::MakeOptimiser(
  const int dimensions[3],
  std::string& why) const
{
  // The spline prior has no gradient form worth running: it always uses ICM.
  const int optimisation = this->PriorType == SplinePrior ? ICM : this->Optimisation;
  if (optimisation == SparseCholesky)
  {
    why = "CHOLMOD not included in this build";
    return nullptr;
  }
  if (optimisation == ConjugateGradient)
  {
    return std::make_unique<CConjugateGradientOptimiser>(this->CGTolerance);
  }
  const int threads = ResolveThreadCount(this->NumberOfThreads);
  if (this->ICMWithMemory)
  {
    return std::make_unique<CICMWithMemoryOptimiser>();
  }
  if (this->SlabOrderedICM)
  {
    return std::make_unique<CSlabOrderedICMOptimiser>(threads, this->ConvergenceTolerance);
  }
  const int minimumSide = CConvolutionICMOptimiser::MinimumSide;
  // The convolution form needs several threads, the spline prior and the minimum side along all
  // three axes. Eight threads with the membrane prior, or a volume that is too thin in z,
  // therefore end at the sequential CICMOptimiser.
  if (threads > 1 && this->PriorType == SplinePrior && dimensions[0] >= minimumSide &&
      dimensions[1] >= minimumSide && dimensions[2] >= minimumSide)
  {
    return std::make_unique<CConvolutionICMOptimiser>(threads);
  }
  return std::make_unique<CICMOptimiser>();
}

// Looks up one reference point per voxel and turns it into a weight from 0 to 1. Returns null when
// the ids or scalars cannot be used, and WeightsInForce then falls back to the other weights.
vtkSmartPointer<vtkImageData> vtkDistanceFieldMRFRegularisation::ComputeWeightsFromReference(
  vtkImageData* input)
{
  const vtkIdType n = input->GetNumberOfPoints();
  int dimensions[3];
  input->GetDimensions(dimensions);
  const double spacing = input->GetSpacing()[0];
  vtkDataArray* ids = this->ReferenceVolume->GetPointData()->GetScalars();
  vtkPoints* points = this->ReferencePolyData->GetPoints();
  const vtkIdType pointCount = points ? points->GetNumberOfPoints() : 0;
  // The same index v addresses the input voxel and its id, so both need the same count.
  bool idsValid = ids && IsIntegerArray(ids) && ids->GetNumberOfComponents() == 1 &&
                  ids->GetNumberOfTuples() == n;
  for (vtkIdType v = 0; idsValid && v < n; ++v)
  {
    const double id = ids->GetComponent(v, 0);
    // Checked for the whole volume before use, because the ids index the points below. Without
    // points, pointCount is 0 and the first id already fails.
    idsValid = id >= 0 && id < pointCount;
  }
  if (!idsValid)
  {
    std::cerr << "Something wrong with reference volume" << std::endl;
    return nullptr;
  }

  vtkNew<vtkDoubleArray> weights;
  weights->SetNumberOfValues(n);
  if (this->WeightMode == 1)
  {
    const int nx = dimensions[0];
    const int ny = dimensions[1];
    const int nz = dimensions[2];
    double bounds[6];
    input->GetBounds(bounds);
    // v counts along with the loops, x fastest, which is the order of VTK image points.
    vtkIdType v = 0;
    for (int z = 0; z < nz; ++z)
    {
      std::cout << "\rz: " << z << "/" << nz << " ";
      for (int y = 0; y < ny; ++y)
      {
        for (int x = 0; x < nx; ++x, ++v)
        {
          // The position is built from the lower corner of the bounds, with the x spacing on all
          // three axes.
          const double p[3] = { bounds[0] + x * spacing, bounds[2] + y * spacing,
            bounds[4] + z * spacing };
          double q[3];
          points->GetPoint(static_cast<vtkIdType>(ids->GetComponent(v, 0)), q);
          const double distance =
            std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                      (p[2] - q[2]) * (p[2] - q[2]));
          // A non-positive fall-off distance leaves weight only on the points themselves.
          const double ratio = this->LocalWeightMaxDist > 0.0 ? distance / this->LocalWeightMaxDist
                                                              : (distance > 0.0 ? 1.0 : 0.0);
          // The weight falls linearly with distance. With LocalWeightMaxDist 3, a distance of 1.5
          // gives 0.5, and 3 or more gives 0.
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
      return nullptr;
    }
    std::vector<double> values(static_cast<std::size_t>(n));
    for (vtkIdType v = 0; v < n; ++v)
    {
      values[v] = scalars->GetComponent(static_cast<vtkIdType>(ids->GetComponent(v, 0)), 0);
    }
    // Sorting works on a copy, since values has to stay in voxel order for the loop below.
    std::vector<double> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    // The fractiles are taken over voxels, so a point named by many voxels counts many times. The
    // index is cut to a whole number: 10 voxels give 0.5 and 9.5, hence entries 0 and 9. It stays
    // below n, and n is at least 1 because RequestData refuses an empty input.
    const double low = sorted[static_cast<std::size_t>(LowWeightFractile * n)];
    const double high = sorted[static_cast<std::size_t>(HighWeightFractile * n)];
    std::cout << "Weight statistics: 5% fractile " << low << " 95% fractile " << high << std::endl;
    // With low 2 and high 6, a value of 3 gets weight 0.25, while 1 is clamped to 0 and 7 to 1.
    for (vtkIdType v = 0; v < n; ++v)
    {
      // Equal fractiles carry no spread to scale by: a step at the common value.
      const double weight =
        high > low ? Clamp01((values[v] - low) / (high - low)) : (values[v] >= low ? 1.0 : 0.0);
      weights->SetValue(v, weight);
    }
  }

  vtkNew<vtkImageData> weightImage;
  // Gives the weight image the grid of the input, so that its scalars line up voxel by voxel.
  weightImage->CopyStructure(input);
  weightImage->GetPointData()->SetScalars(weights);
  std::cout << std::endl;
  return weightImage;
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
  os << indent << "ReferenceWeights: " << this->ReferenceWeights.GetPointer() << "\n";
  os << indent << "NumberOfThreads: " << this->NumberOfThreads << "\n";
  os << indent << "SlabOrderedICM: " << this->SlabOrderedICM << "\n";
  os << indent << "ConvergenceTolerance: " << this->ConvergenceTolerance << "\n";
}

}
