#include "vtkExtensionLib/vtkPolyDataPCANormals.h"

#include "common/ParallelFor.h"

#include "vtkExtensionLib/CPointNeighbourSearch.h"
#include "vtkExtensionLib/PointStatistics.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>

namespace tessela
{

vtkStandardNewMacro(vtkPolyDataPCANormals);

namespace
{
// A plane needs the point itself and at least three others.
constexpr vtkIdType MinimumNeighbourIds = vtkPolyDataPCANormals::MinimumNumberOfNeighbours;

// Adaptive neighbourhoods: the radius grows by this factor, at most this many times, while the
// neighbourhood holds fewer ids than a small patch (the point and about two rings around it) or
// its second eigenvalue is below this share of the first (a line of points).
constexpr double AdaptiveGrowthFactor = 1.5;
constexpr int AdaptiveMaximumGrowths = 4;
constexpr vtkIdType AdaptiveMinimumNeighbourIds = 8;
constexpr double LineEigenvalueRatio = 0.05;

enum class PlaneTest
{
  Accepted,
  BadEigenvalues,
  ThirdEigenvalue,
  PlaneDistance
};

struct LocalPlane
{
  double Normal[3] = { 0.0, 0.0, 1.0 };
  double ThirdEigenvaluePercent = 0.0; // smallest eigenvalue as percent of the sum
  double PlaneDistance = 0.0;          // distance of the point from the fitted plane
};

// The eigen-decomposition of the covariance of the neighbours of point self (self itself
// excluded): eigenvalues in decreasing order, the unit eigenvector of the smallest, and the
// centroid.
struct NeighbourhoodShape
{
  double Eigenvalues[3] = { 0.0, 0.0, 0.0 };
  double Normal[3] = { 0.0, 0.0, 1.0 };
  double Centroid[3] = { 0.0, 0.0, 0.0 };
};

NeighbourhoodShape AnalyseNeighbourhood(vtkPoints* points, vtkIdList* ids, vtkIdType self)
{
  NeighbourhoodShape shape;
  double* centroid = shape.Centroid;
  int used = 0;
  double q[3];
  for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
  {
    if (ids->GetId(k) == self)
    {
      continue;
    }
    points->GetPoint(ids->GetId(k), q);
    centroid[0] += q[0];
    centroid[1] += q[1];
    centroid[2] += q[2];
    ++used;
  }
  for (int c = 0; c < 3; ++c)
  {
    centroid[c] /= used;
  }

  double c0[3] = { 0.0, 0.0, 0.0 };
  double c1[3] = { 0.0, 0.0, 0.0 };
  double c2[3] = { 0.0, 0.0, 0.0 };
  double* covariance[3] = { c0, c1, c2 };
  for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
  {
    if (ids->GetId(k) == self)
    {
      continue;
    }
    points->GetPoint(ids->GetId(k), q);
    const double d[3] = { q[0] - centroid[0], q[1] - centroid[1], q[2] - centroid[2] };
    for (int r = 0; r < 3; ++r)
    {
      for (int c = 0; c < 3; ++c)
      {
        covariance[r][c] += d[r] * d[c];
      }
    }
  }
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      covariance[r][c] /= used;
    }
  }

  // Jacobi sorts the eigenvalues in decreasing order and stores unit eigenvectors as columns.
  double v0[3];
  double v1[3];
  double v2[3];
  double* eigenvectors[3] = { v0, v1, v2 };
  vtkMath::Jacobi(covariance, shape.Eigenvalues, eigenvectors);
  shape.Normal[0] = eigenvectors[0][2];
  shape.Normal[1] = eigenvectors[1][2];
  shape.Normal[2] = eigenvectors[2][2];
  vtkMath::Normalize(shape.Normal);
  return shape;
}

// Applies the rejection tests, in order, to the fitted neighbourhood of point p.
PlaneTest TestLocalPlane(const NeighbourhoodShape& shape,
  const double p[3],
  double maxPercent,
  double maxPlaneDistance,
  LocalPlane& plane)
{
  const double* eigenvalues = shape.Eigenvalues;
  const double sum = eigenvalues[0] + eigenvalues[1] + eigenvalues[2];
  if (!(sum > 0.0))
  {
    return PlaneTest::BadEigenvalues;
  }
  // The plane is filled in before the tests, so that a caller may still use a point that fails
  // the planarity test.
  plane.ThirdEigenvaluePercent = eigenvalues[2] / sum * 100.0;
  std::copy(shape.Normal, shape.Normal + 3, plane.Normal);
  const double offset[3] = { p[0] - shape.Centroid[0], p[1] - shape.Centroid[1],
    p[2] - shape.Centroid[2] };
  plane.PlaneDistance = std::fabs(vtkMath::Dot(offset, shape.Normal));
  if (!(maxPercent > plane.ThirdEigenvaluePercent))
  {
    return PlaneTest::ThirdEigenvalue;
  }
  if (!(maxPlaneDistance > plane.PlaneDistance))
  {
    return PlaneTest::PlaneDistance;
  }
  return PlaneTest::Accepted;
}

// A neighbourhood that cannot carry a plane: too few points, or points along one line (a single
// scan row), whose smallest eigenvector is any direction perpendicular to the line.
bool SpansNoSurface(vtkIdList* ids, const NeighbourhoodShape* shape)
{
  if (ids->GetNumberOfIds() < AdaptiveMinimumNeighbourIds)
  {
    return true;
  }
  return shape && !(shape->Eigenvalues[1] >= LineEigenvalueRatio * shape->Eigenvalues[0]);
}

// Grows the radius neighbourhood ids of point self, found with `radius`, until it can carry a
// plane. True when `shape` holds the analysis of the final ids, which the fit then need not
// repeat.
bool GrowNeighbourhood(const CPointNeighbourSearch& search,
  vtkPoints* points,
  vtkIdType self,
  double radius,
  vtkIdList* ids,
  NeighbourhoodShape& shape)
{
  double p[3];
  points->GetPoint(self, p);
  for (int growth = 0; growth < AdaptiveMaximumGrowths; ++growth)
  {
    if (ids->GetNumberOfIds() >= AdaptiveMinimumNeighbourIds)
    {
      shape = AnalyseNeighbourhood(points, ids, self);
      if (!SpansNoSurface(ids, &shape))
      {
        return true;
      }
    }
    radius *= AdaptiveGrowthFactor;
    search.FindPointsWithinRadius(radius, p, ids);
  }
  return false;
}
}

void vtkPolyDataPCANormals::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "NumberOfNeighbours: " << this->NumberOfNeighbours << "\n";
  os << indent << "SearchMode: " << this->SearchMode << "\n";
  os << indent << "MaxThirdEigenvaluePercent: " << this->MaxThirdEigenvaluePercent << "\n";
  os << indent << "MaxPlaneDistance: " << this->MaxPlaneDistance << "\n";
  os << indent << "PlaneDistanceAsScalar: " << this->PlaneDistanceAsScalar << "\n";
  os << indent << "AdaptiveRadius: " << this->AdaptiveRadius << "\n";
  os << indent << "KeepNonPlanarPoints: " << this->KeepNonPlanarPoints << "\n";
}

void vtkPolyDataPCANormals::FitPoint(const CPointNeighbourSearch& search,
  vtkPoints* inputPoints,
  vtkIdType i,
  const double p[3],
  vtkIdList* ids,
  PointFit& fit) const
{
  const bool radiusMode = this->SearchMode == 0;
  NeighbourhoodShape shape;
  bool analysed = false;
  if (radiusMode)
  {
    search.FindPointsWithinRadius(this->SearchRadius, p, ids);
    if (this->AdaptiveRadius)
    {
      analysed = GrowNeighbourhood(search, inputPoints, i, this->SearchRadius, ids, shape);
    }
  }
  else if (this->NumberOfNeighbours >= MinimumNeighbourIds)
  {
    search.FindClosestNPoints(this->NumberOfNeighbours, p, ids);
  }
  else
  {
    ids->Reset();
  }
  if (ids->GetNumberOfIds() < MinimumNeighbourIds)
  {
    fit.Outcome = PointFit::NotEnoughNeighbours;
    return;
  }
  LocalPlane plane;
  if (!analysed)
  {
    shape = AnalyseNeighbourhood(inputPoints, ids, i);
  }
  switch (TestLocalPlane(shape, p, this->MaxThirdEigenvaluePercent, this->MaxPlaneDistance, plane))
  {
    case PlaneTest::BadEigenvalues:
      fit.Outcome = PointFit::BadEigenvalues;
      return;
    case PlaneTest::ThirdEigenvalue:
      if (!this->KeepNonPlanarPoints || !(this->MaxPlaneDistance > plane.PlaneDistance))
      {
        fit.Outcome = PointFit::ThirdEigenvalueDropped;
        return;
      }
      fit.Outcome = PointFit::ThirdEigenvalueKept;
      break;
    case PlaneTest::PlaneDistance:
      fit.Outcome = PointFit::PlaneDistance;
      return;
    case PlaneTest::Accepted:
      fit.Outcome = PointFit::Accepted;
      break;
  }
  fit.Normal[0] = plane.Normal[0];
  fit.Normal[1] = plane.Normal[1];
  fit.Normal[2] = plane.Normal[2];
  fit.Scalar = this->PlaneDistanceAsScalar ? plane.PlaneDistance : plane.ThirdEigenvaluePercent;
  fit.Used = ids->GetNumberOfIds() - 1;
}

int vtkPolyDataPCANormals::RequestData(vtkInformation*,
  vtkInformationVector** inputVector,
  vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!input || !output)
  {
    vtkErrorMacro("Missing input or output poly data");
    return 0;
  }
  vtkPoints* inputPoints = input->GetPoints();
  const vtkIdType numberOfPoints = input->GetNumberOfPoints();
  const bool radiusMode = this->SearchMode == 0;
  if (numberOfPoints > 0 && !AllCoordinatesFinite(inputPoints))
  {
    vtkErrorMacro("Input points have non-finite coordinates");
    return 0;
  }
  if (radiusMode && !(this->SearchRadius >= 0.0 && std::isfinite(this->SearchRadius)))
  {
    vtkErrorMacro("SearchRadius must be finite and not negative, not " << this->SearchRadius);
    return 0;
  }

  const auto start = std::chrono::steady_clock::now();
  if (radiusMode)
  {
    std::cout << "Compute local PCA by searching in a radius of " << this->SearchRadius
              << "  per normal" << std::endl;
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfComponents(1);

  long long notEnoughNeighbours = 0;
  long long badEigenvalues = 0;
  long long thirdEigenvalue = 0;
  long long planeDistance = 0;
  long long keptNonPlanar = 0;
  long long minimumUsed = std::numeric_limits<long long>::max();
  long long maximumUsed = 0;
  long long sumUsed = 0;

  if (numberOfPoints > 0)
  {
    const CPointNeighbourSearch search(inputPoints);
    // The planes of a window of points are fitted on all threads, each into its own record;
    // the window is then assembled in point order, so the output does not depend on the number
    // of threads. The window bounds the memory of the records.
    constexpr vtkIdType BlockSize = 1024;
    constexpr vtkIdType WindowSize = 64 * BlockSize;
    std::vector<PointFit> fits(static_cast<std::size_t>(std::min(numberOfPoints, WindowSize)));
    double p[3];
    for (vtkIdType first = 0; first < numberOfPoints; first += WindowSize)
    {
      const vtkIdType last = std::min(numberOfPoints, first + WindowSize);
      ParallelFor(static_cast<int>((last - first + BlockSize - 1) / BlockSize), 0,
        [&](int block)
        {
          vtkNew<vtkIdList> ids;
          double q[3];
          const vtkIdType begin = first + block * BlockSize;
          const vtkIdType end = std::min(last, begin + BlockSize);
          for (vtkIdType i = begin; i < end; ++i)
          {
            inputPoints->GetPoint(i, q);
            this->FitPoint(
              search, inputPoints, i, q, ids, fits[static_cast<std::size_t>(i - first)]);
          }
        });

      for (vtkIdType i = first; i < last; ++i)
      {
        const PointFit& fit = fits[static_cast<std::size_t>(i - first)];
        switch (fit.Outcome)
        {
          case PointFit::NotEnoughNeighbours:
            ++notEnoughNeighbours;
            continue;
          case PointFit::BadEigenvalues:
            ++badEigenvalues;
            continue;
          case PointFit::ThirdEigenvalueDropped:
            ++thirdEigenvalue;
            continue;
          case PointFit::ThirdEigenvalueKept:
            ++thirdEigenvalue;
            ++keptNonPlanar;
            break;
          case PointFit::PlaneDistance:
            ++planeDistance;
            continue;
          case PointFit::Accepted:
            break;
        }
        inputPoints->GetPoint(i, p);
        const vtkIdType id = points->InsertNextPoint(p);
        vertices->InsertNextCell(1, &id);
        normals->InsertNextTuple(fit.Normal);
        scalars->InsertNextValue(fit.Scalar);
        if (radiusMode)
        {
          minimumUsed = std::min(minimumUsed, fit.Used);
          maximumUsed = std::max(maximumUsed, fit.Used);
          sumUsed += fit.Used;
        }
      }
    }
  }

  output->SetPoints(points);
  output->SetVerts(vertices);
  output->GetPointData()->SetScalars(scalars);
  output->GetPointData()->SetNormals(normals);

  const vtkIdType accepted = points->GetNumberOfPoints();
  std::cout << "Created " << accepted << " points with normals" << std::endl;
  std::cout << "Points with not enough neighbours to use for normal calculation "
            << notEnoughNeighbours << std::endl;
  std::cout << "Points with bad evals " << badEigenvalues << std::endl;
  std::cout << "Points where the 3rd Eigenvector explained more than "
            << this->MaxThirdEigenvaluePercent << " % of the variation " << thirdEigenvalue
            << std::endl;
  if (this->KeepNonPlanarPoints)
  {
    std::cout << "Of these kept with their normal for orientation by their neighbours "
              << keptNonPlanar << std::endl;
  }
  std::cout << "Points where the distance to the fitted plane was more than "
            << this->MaxPlaneDistance << " mm " << planeDistance << std::endl;
  if (radiusMode && accepted > 0)
  {
    std::cout << "For the normals computed: min number of point used: " << minimumUsed
              << " max number " << maximumUsed << " average number " << sumUsed / accepted
              << std::endl;
  }

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::cout << "\nCreating PCA normals elapsedTime " << elapsed.count() << std::endl;
  return 1;
}

}
