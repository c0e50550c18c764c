#include "alignment/COtherScansSurface.h"

#include <vtkMath.h>
#include <vtkPolyData.h>

#include <cmath>

namespace tessela
{

COtherScansSurface::COtherScansSurface(const std::vector<vtkSmartPointer<vtkPolyData>>& scans,
  int skip,
  const std::vector<bool>& include)
{
  for (std::size_t j = 0; j < scans.size(); ++j)
  {
    const bool included = include.empty() || (j < include.size() && include[j]);
    if (static_cast<int>(j) == skip || !included || !scans[j])
    {
      continue;
    }
    for (vtkIdType i = 0; i < scans[j]->GetNumberOfPoints(); ++i)
    {
      double p[3];
      scans[j]->GetPoint(i, p);
      this->Coordinates.insert(this->Coordinates.end(), p, p + 3);
    }
  }
  this->Tree = std::make_unique<CPointKdTree>(
    this->Coordinates.data(), static_cast<CPointKdTree::PointId>(this->Coordinates.size() / 3));
}

bool COtherScansSurface::LocalPlane(const double p[3],
  double limit,
  double centredLimit,
  double centre[3],
  double normal[3]) const
{
  if (this->IsEmpty())
  {
    return false;
  }
  std::vector<std::pair<double, CPointKdTree::PointId>> neighbours;
  neighbours.reserve(PlaneNeighbours);
  this->Tree->FindClosestNPoints(PlaneNeighbours, p, neighbours);
  centre[0] = centre[1] = centre[2] = 0.0;
  int used = 0;
  for (const auto& neighbour : neighbours)
  {
    if (neighbour.first > limit * limit)
    {
      break;
    }
    const double* q = &this->Coordinates[3 * neighbour.second];
    for (int a = 0; a < 3; ++a)
    {
      centre[a] += q[a];
    }
    ++used;
  }
  if (used < 3)
  {
    return false;
  }
  for (int a = 0; a < 3; ++a)
  {
    centre[a] /= used;
  }
  double covariance[3][3] = { { 0.0 } };
  for (int i = 0; i < used; ++i)
  {
    const double* q = &this->Coordinates[3 * neighbours[static_cast<std::size_t>(i)].second];
    for (int r = 0; r < 3; ++r)
    {
      for (int c = 0; c < 3; ++c)
      {
        covariance[r][c] += (q[r] - centre[r]) * (q[c] - centre[c]);
      }
    }
  }
  double* rows[3] = { covariance[0], covariance[1], covariance[2] };
  double eigenvalues[3];
  double vectorStorage[3][3];
  double* vectors[3] = { vectorStorage[0], vectorStorage[1], vectorStorage[2] };
  vtkMath::Jacobi(rows, eigenvalues, vectors);
  // Jacobi sorts the eigenvalues in decreasing order and returns the vectors as columns.
  if (!(eigenvalues[1] > FlatSpreadRatio * eigenvalues[0]))
  {
    return false;
  }
  double axes[3][3];
  for (int a = 0; a < 3; ++a)
  {
    for (int e = 0; e < 3; ++e)
    {
      axes[e][a] = vectors[a][e];
    }
    normal[a] = axes[2][a];
  }
  const double offset[3] = { p[0] - centre[0], p[1] - centre[1], p[2] - centre[2] };
  const double u = vtkMath::Dot(axes[0], offset);
  const double v = vtkMath::Dot(axes[1], offset);
  if (u * u + v * v > centredLimit * centredLimit)
  {
    return false;
  }
  // On a curved surface the plane through the neighbours' centre lies inside the bend by a good
  // part of the sagitta, which for a patch a few spacings wide is larger than the noise. A
  // height field of second degree over the plane follows the bend: the point's foot on it and
  // its normal there replace the plane's.
  if (used >= QuadricNeighbours)
  {
    double normalMatrix[6][6] = { { 0.0 } };
    double rhs[6] = { 0.0 };
    for (int i = 0; i < used; ++i)
    {
      const double* q = &this->Coordinates[3 * neighbours[static_cast<std::size_t>(i)].second];
      const double d[3] = { q[0] - centre[0], q[1] - centre[1], q[2] - centre[2] };
      const double qu = vtkMath::Dot(axes[0], d);
      const double qv = vtkMath::Dot(axes[1], d);
      const double qw = vtkMath::Dot(axes[2], d);
      const double terms[6] = { qu * qu, qu * qv, qv * qv, qu, qv, 1.0 };
      for (int r = 0; r < 6; ++r)
      {
        for (int c = 0; c < 6; ++c)
        {
          normalMatrix[r][c] += terms[r] * terms[c];
        }
        rhs[r] += terms[r] * qw;
      }
    }
    double* rows6[6];
    for (int r = 0; r < 6; ++r)
    {
      rows6[r] = normalMatrix[r];
    }
    // Scale-free conditioning check: the patch must spread in both directions for the curvature
    // terms to mean anything (vtkMath solves in place and fails only on exact singularity).
    if (eigenvalues[1] > QuadricSpreadRatio * eigenvalues[0] &&
        vtkMath::SolveLinearSystem(rows6, rhs, 6) != 0)
    {
      const double h =
        rhs[0] * u * u + rhs[1] * u * v + rhs[2] * v * v + rhs[3] * u + rhs[4] * v + rhs[5];
      const double du = 2.0 * rhs[0] * u + rhs[1] * v + rhs[3];
      const double dv = rhs[1] * u + 2.0 * rhs[2] * v + rhs[4];
      double bent[3];
      for (int a = 0; a < 3; ++a)
      {
        centre[a] += u * axes[0][a] + v * axes[1][a] + h * axes[2][a];
        bent[a] = axes[2][a] - du * axes[0][a] - dv * axes[1][a];
      }
      const double length = vtkMath::Norm(bent);
      if (std::isfinite(length) && length > 0.0)
      {
        for (int a = 0; a < 3; ++a)
        {
          normal[a] = bent[a] / length;
        }
      }
    }
  }
  return true;
}

}
