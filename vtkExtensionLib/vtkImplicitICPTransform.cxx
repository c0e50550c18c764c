/*
 * Aligns a point set to the zero level of an implicit function by iterative closest points.
 * InternalUpdate samples landmarks from the source, projects them onto the zero level, fits
 * LandmarkTransform to the pairs, moves the landmarks by that fit and repeats, while the fits are
 * chained into one matrix. The setters hold counted references to source and target, and GetMTime
 * includes their times, so a change in either one calls for a new fit. Inverse merely flips a flag
 * that is applied to the finished matrix.
 */
#include "vtkExtensionLib/vtkImplicitICPTransform.h"

#include "remesh/CQuillRemeshing.h"

#include <vtkDataSet.h>
#include <vtkImplicitFunction.h>
#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkTransform.h>

#include <cmath>
#include <iostream>
#include <utility>

namespace tessela
{

vtkStandardNewMacro(vtkImplicitICPTransform);

namespace
{
// A projection walks at most this many damped steps towards the zero level.
constexpr int ProjectionIterations = 1000;

// Left squared, so that callers can compare with squared limits without taking a root.
double SquaredDistance(const double a[3], const double b[3])
{
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  const double dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}
}

vtkImplicitICPTransform::vtkImplicitICPTransform()
{
  // Created here and owned by this object; the destructor gives the reference back.
  this->LandmarkTransform = vtkLandmarkTransform::New();
}

vtkImplicitICPTransform::~vtkImplicitICPTransform()
{
  // Setting null releases the counted references taken by the setters.
  this->SetSource(nullptr);
  this->SetTarget(nullptr);
  if (this->LandmarkTransform)
  {
    this->LandmarkTransform->Delete();
    this->LandmarkTransform = nullptr;
  }
}

// Swaps the counted reference. The old source is released before the new one is registered, which
// works because the same pointer has already returned early; otherwise that release could destroy
// the object about to be kept.
void vtkImplicitICPTransform::SetSource(vtkDataSet* source)
{
  if (this->Source == source)
  {
    return;
  }
  if (this->Source)
  {
    this->Source->UnRegister(this);
  }
  this->Source = source;
  if (this->Source)
  {
    this->Source->Register(this);
  }
  this->Modified();
}

void vtkImplicitICPTransform::SetTarget(vtkImplicitFunction* target)
{
  if (this->Target == target)
  {
    return;
  }
  if (this->Target)
  {
    this->Target->UnRegister(this);
  }
  this->Target = target;
  if (this->Target)
  {
    this->Target->Register(this);
  }
  this->Modified();
}

void vtkImplicitICPTransform::SetTargetGradient(GradientDirection direction)
{
  if (this->TargetGradient != direction)
  {
    this->TargetGradient = direction;
    this->Modified();
  }
}

const char* vtkImplicitICPTransform::GetMeanDistanceModeAsString() const
{
  return this->MeanDistanceMode == RMS ? "RMS" : "AbsoluteValue";
}

// Returns the step between the source points used as landmarks, at least 1; a limit of 0 or less
// means no limit. The division rounds down, so the limit is approximate: 1000 points with a limit
// of 300 give a stride of 3 and 333 landmarks.
vtkIdType vtkImplicitICPTransform::LandmarkStride(vtkIdType numberOfPoints,
  int maximumNumberOfLandmarks)
{
  if (maximumNumberOfLandmarks <= 0 || maximumNumberOfLandmarks >= numberOfPoints)
  {
    return 1;
  }
  return numberOfPoints / maximumNumberOfLandmarks;
}

// Two calls cancel out. The matrix itself changes at the next update.
void vtkImplicitICPTransform::Inverse()
{
  this->Inverted = !this->Inverted;
  this->Modified();
}

vtkAbstractTransform* vtkImplicitICPTransform::MakeTransform()
{
  return vtkImplicitICPTransform::New();
}

// The newest time among this object, the source, the target and the landmark transform counts, so
// editing the source points or changing the fit mode on LandmarkTransform makes the result out of
// date.
vtkMTimeType vtkImplicitICPTransform::GetMTime()
{
  vtkMTimeType result = this->Superclass::GetMTime();
  if (this->Source)
  {
    result = std::max(result, this->Source->GetMTime());
  }
  if (this->Target)
  {
    result = std::max(result, this->Target->GetMTime());
  }
  if (this->LandmarkTransform)
  {
    result = std::max(result, this->LandmarkTransform->GetMTime());
  }
  return result;
}

// Source and target are shared with the other transform through their references, not cloned. The
// cast is unchecked, so the argument has to be of this class.
void vtkImplicitICPTransform::InternalDeepCopy(vtkAbstractTransform* transform)
{
  vtkImplicitICPTransform* other = static_cast<vtkImplicitICPTransform*>(transform);
  this->SetSource(other->Source);
  this->SetTarget(other->Target);
  this->SetTargetGradient(other->TargetGradient);
  this->SetMaximumNumberOfIterations(other->MaximumNumberOfIterations);
  this->SetCheckMeanDistance(other->CheckMeanDistance);
  this->SetMeanDistanceMode(other->MeanDistanceMode);
  this->SetMaximumMeanDistance(other->MaximumMeanDistance);
  this->SetMaximumNumberOfLandmarks(other->MaximumNumberOfLandmarks);
  this->SetProjectionTolerance(other->ProjectionTolerance);
  this->SetMaximumProjectionDistance(other->MaximumProjectionDistance);
  this->SetProjectionValueLimit(other->ProjectionValueLimit);
  // The fit's degrees of freedom belong to the alignment as much as its limits do.
  this->LandmarkTransform->SetMode(other->LandmarkTransform->GetMode());
  // Assigned directly, because Inverse could only toggle the flag. That bypasses the setters'
  // change tracking, hence the call to Modified below.
  this->Inverted = other->Inverted;
  this->Modified();
}

// Computes Matrix from scratch, without using the previous result as a start. With a missing
// source or target it reports an error and leaves Matrix as it was.
void vtkImplicitICPTransform::InternalUpdate()
{
  if (!this->Source || this->Source->GetNumberOfPoints() < 1)
  {
    vtkErrorMacro(<< "Can't execute with NULL or empty input");
    return;
  }
  if (!this->Target)
  {
    vtkErrorMacro(<< "Can't execute with NULL or empty target");
    return;
  }

  // The landmarks: source points at an even stride.
  const vtkIdType sourceCount = this->Source->GetNumberOfPoints();
  const vtkIdType stride = LandmarkStride(sourceCount, this->MaximumNumberOfLandmarks);
  // Ten points with stride 2 give 5 landmarks at indices 0, 2, 4, 6 and 8. The last index, (count
  // - 1) * stride, stays below sourceCount.
  const vtkIdType count = sourceCount / stride;
  vtkNew<vtkPoints> current;
  vtkNew<vtkPoints> moved;
  // vtkPoints stores floats by default, and rounding would add up as the landmarks are moved again
  // and again.
  current->SetDataTypeToDouble();
  moved->SetDataTypeToDouble();
  current->SetNumberOfPoints(count);
  moved->SetNumberOfPoints(count);
  for (vtkIdType i = 0; i < count; ++i)
  {
    current->SetPoint(i, this->Source->GetPoint(i * stride));
  }
  // The two buffers trade roles after each pass: a holds the present positions and b receives the
  // moved ones. Swapping these plain pointers leaves ownership with the vtkNew objects.
  vtkPoints* a = current;
  vtkPoints* b = moved;

  vtkNew<vtkTransform> accumulated;
  // Each fit is computed on landmarks that the earlier fits have already moved, so it has to be
  // applied after them.
  accumulated->PostMultiply();

  std::cout << "\rStarting ICP                              " << std::flush;
  this->NumberOfIterations = 0;
  this->NumberOfPairs = 0;

  const double toleranceSquared = this->ProjectionTolerance * this->ProjectionTolerance;
  const double maximumDistanceSquared =
    this->MaximumProjectionDistance * this->MaximumProjectionDistance;
  // The loop ends without a pair, at the iteration limit, or when the landmarks hardly move. With
  // CheckMeanDistance off the last exit is closed. At least one fit is tried, even with a limit of
  // 0.
  for (;;)
  {
    // Pair every point whose projection reaches the zero level.
    vtkNew<vtkPoints> sourceLandmarks;
    vtkNew<vtkPoints> targetLandmarks;
    sourceLandmarks->SetDataTypeToDouble();
    targetLandmarks->SetDataTypeToDouble();
    for (vtkIdType i = 0; i < count; ++i)
    {
      double p[3];
      double q[3];
      a->GetPoint(i, p);
      // A landmark that fails here is left out of this fit only; it is still moved below and gets
      // another try in the next pass.
      if (!CQuillRemeshing::ProjectPointToZeroLevel(this->Target, this->TargetGradient, p,
            this->ProjectionTolerance, this->MaximumProjectionDistance, this->ProjectionValueLimit,
            ProjectionIterations, q))
      {
        continue;
      }
      // A projection that stalls returns the best point it met, which need not be on the level.
      const double value = this->Target->FunctionValue(q);
      // Written as negated comparisons so that NaN, which fails every comparison, is rejected too.
      if (!(value * value <= toleranceSquared) ||
          !(SquaredDistance(p, q) <= maximumDistanceSquared))
      {
        continue;
      }
      // Both lists grow together, because the fit pairs source and target landmarks by index.
      sourceLandmarks->InsertNextPoint(p);
      targetLandmarks->InsertNextPoint(q);
    }
    this->NumberOfPairs = sourceLandmarks->GetNumberOfPoints();

    // Fitting empty sets would look like convergence; without a pair nothing is known about
    // where the source belongs, so it stays where it was.
    if (this->NumberOfPairs == 0)
    {
      std::cout << "\rNumber of points equals zero                              " << std::endl;
      vtkWarningMacro(<< "No source point projects onto the target's zero level after "
                      << this->NumberOfIterations << " iterations; the source keeps its place");
      // This also drops the fits of earlier passes. Returning before the inversion changes
      // nothing, as the identity is its own inverse.
      this->Matrix->Identity();
      return;
    }

    this->LandmarkTransform->SetSourceLandmarks(sourceLandmarks);
    this->LandmarkTransform->SetTargetLandmarks(targetLandmarks);
    this->LandmarkTransform->Update();
    accumulated->Concatenate(this->LandmarkTransform->GetMatrix());

    this->NumberOfIterations += 1;
    // Tested after the fit has been added, so the last one counts. The landmarks are not moved
    // again, and MeanDistance keeps the value of an earlier pass; with a limit of 1 it is not
    // measured at all.
    if (this->NumberOfIterations >= this->MaximumNumberOfIterations)
    {
      break;
    }

    // Move every landmark by this iteration's fit and measure how far they went.
    double total = 0.0;
    // Landmarks without a pair move too, so that the whole set stays in one common position.
    for (vtkIdType i = 0; i < count; ++i)
    {
      double p[3];
      double q[3];
      a->GetPoint(i, p);
      this->LandmarkTransform->TransformPoint(p, q);
      b->SetPoint(i, q);
      if (this->CheckMeanDistance)
      {
        const double squared = SquaredDistance(p, q);
        total += this->MeanDistanceMode == RMS ? squared : std::sqrt(squared);
      }
    }
    if (this->CheckMeanDistance)
    {
      // For two landmarks that moved by 3 and 4, RMS gives the root of 12.5, about 3.54, and the
      // other mode gives 3.5. The mean is over all landmarks, not just the paired ones.
      this->MeanDistance = this->MeanDistanceMode == RMS ? std::sqrt(total / count) : total / count;
      std::cout << "\rICP Iteration " << this->NumberOfIterations << " / "
                << this->MaximumNumberOfIterations << " Meand dist " << this->MeanDistance << " np "
                << this->NumberOfPairs << "   " << std::flush;
      if (this->MeanDistance <= this->MaximumMeanDistance)
      {
        break;
      }
    }
    // Without the swap, the next pass would project the old positions again.
    std::swap(a, b);
  }
  std::cout << std::endl;

  accumulated->Update();
  this->Matrix->DeepCopy(accumulated->GetMatrix());
  // The fit runs from source to target; the inverse, taken once at the end, maps the target side
  // back to the source.
  if (this->Inverted)
  {
    this->Matrix->Invert();
  }
}

void vtkImplicitICPTransform::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  if (this->Source)
  {
    os << indent << "Source: " << this->Source << "\n";
  }
  else
  {
    os << indent << "Source: (none)\n";
  }
  if (this->Target)
  {
    os << indent << "Target: " << this->Target << "\n";
  }
  else
  {
    os << indent << "Target: (none)\n";
  }
  os << indent << "TargetGradient: " << GradientDirectionName(this->TargetGradient) << "\n";
  os << indent << "MaximumNumberOfIterations: " << this->MaximumNumberOfIterations << "\n";
  os << indent << "CheckMeanDistance: " << this->CheckMeanDistance << "\n";
  os << indent << "MeanDistanceMode: " << this->GetMeanDistanceModeAsString() << "\n";
  os << indent << "MaximumMeanDistance: " << this->MaximumMeanDistance << "\n";
  os << indent << "MaximumNumberOfLandmarks: " << this->MaximumNumberOfLandmarks << "\n";
  os << indent << "StartByMatchingCentroids: " << this->StartByMatchingCentroids << "\n";
  os << indent << "NumberOfIterations: " << this->NumberOfIterations << "\n";
  os << indent << "MeanDistance: " << this->MeanDistance << "\n";
  os << indent << "ProjectionTolerance: " << this->ProjectionTolerance << "\n";
  os << indent << "MaximumProjectionDistance: " << this->MaximumProjectionDistance << "\n";
  os << indent << "ProjectionValueLimit: " << this->ProjectionValueLimit << "\n";
  os << indent << "NumberOfPairs: " << this->NumberOfPairs << "\n";
  if (this->LandmarkTransform)
  {
    os << indent << "LandmarkTransform:\n";
    this->LandmarkTransform->PrintSelf(os, indent.GetNextIndent());
  }
}

}
