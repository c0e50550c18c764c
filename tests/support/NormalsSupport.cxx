/*
 * Makes point clouds with known normals, reads clouds back into flat vectors and scores estimated
 * normals against a true direction. The flat layout, three consecutive values per point, links the
 * parts: the torus builder fills such vectors, MakeCloudOf turns them into a poly-data, and
 * PointsOf and NormalsOf read them back for ContentOf. Stream capture and the report filter deal
 * with printed text instead.
 */
#include "NormalsSupport.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>

namespace tessela
{

namespace TestSupport
{
// Each rdbuf call installs the new buffer and returns the one it replaces, which the destructor
// needs. The string streams must stay declared before the saved pointers, since members are
// constructed in declaration order and their buffers are used here.
StandardStreamCapture::StandardStreamCapture()
  : PreviousOut(std::cout.rdbuf(this->OutText.rdbuf())),
    PreviousErr(std::cerr.rdbuf(this->ErrText.rdbuf()))
{
}

// The body runs before the members are destroyed, so the streams never keep a buffer that is gone.
// Nested captures have to end in reverse order of construction.
StandardStreamCapture::~StandardStreamCapture()
{
  std::cout.rdbuf(this->PreviousOut);
  std::cerr.rdbuf(this->PreviousErr);
}

CloudContent ContentOf(vtkPolyData* cloud)
{
  CloudContent content;
  content.Points = PointsOf(cloud);
  content.Normals = NormalsOf(cloud);
  vtkDataArray* scalars = cloud->GetPointData()->GetScalars();
  // Without active scalars the condition fails at once and the vector stays empty.
  for (vtkIdType i = 0; scalars && i < scalars->GetNumberOfTuples(); ++i)
  {
    content.Scalars.push_back(scalars->GetTuple1(i));
  }
  content.Vertices = cloud->GetVerts() ? cloud->GetVerts()->GetNumberOfCells() : 0;
  return content;
}

std::string WithoutTimeLines(const std::string& report)
{
  std::istringstream lines(report);
  std::string kept;
  std::string line;
  while (std::getline(lines, line))
  {
    // Drops a line that contains either word anywhere. Each kept line gets a newline, so a report
    // that lacked a final one gains it.
    if (line.find("elapsedTime") == std::string::npos && line.find("took") == std::string::npos)
    {
      kept += line + "\n";
    }
  }
  return kept;
}

vtkSmartPointer<vtkPolyData> MakeCloudOf(const std::vector<double>& xyz,
  const std::vector<double>& normals)
{
  vtkNew<vtkPoints> points;
  // vtkPoints stores floats by default, which would round the given coordinates.
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  // An incomplete last triple is ignored: 7 values give 2 points. Adding to i rather than
  // subtracting from the unsigned size keeps the test correct for an empty vector.
  for (size_t i = 0; i + 2 < xyz.size(); i += 3)
  {
    const vtkIdType id = points->InsertNextPoint(&xyz[i]);
    vertices->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  if (!normals.empty())
  {
    vtkNew<vtkDoubleArray> array;
    array->SetName("Normals");
    array->SetNumberOfComponents(3);
    for (size_t i = 0; i + 2 < normals.size(); i += 3)
    {
      array->InsertNextTuple(&normals[i]);
    }
    cloud->GetPointData()->SetNormals(array);
  }
  return cloud;
}

std::vector<double> PointsOf(vtkPolyData* cloud)
{
  std::vector<double> xyz;
  double p[3];
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    cloud->GetPoint(i, p);
    xyz.insert(xyz.end(), p, p + 3);
  }
  return xyz;
}

std::vector<double> NormalsOf(vtkPolyData* cloud)
{
  std::vector<double> xyz;
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  if (!normals)
  {
    return xyz;
  }
  double n[3];
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
  {
    normals->GetTuple(i, n);
    xyz.insert(xyz.end(), n, n + 3);
  }
  return xyz;
}

NormalAgreement CompareNormals(vtkPolyData* cloud,
  const std::function<void(const double p[3], double n[3])>& trueNormal,
  double angleDegrees)
{
  NormalAgreement agreement;
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  if (!normals)
  {
    // A cloud without normals gives a Count of zero, which tells it apart from one whose normals
    // all disagree.
    return agreement;
  }
  double p[3];
  double n[3];
  double t[3];
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    cloud->GetPoint(i, p);
    normals->GetTuple(i, n);
    trueNormal(p, t);
    vtkMath::Normalize(n);
    vtkMath::Normalize(t);
    // Rounding can push the dot product of unit vectors just past 1, where acos would return NaN.
    const double cosine = std::max(-1.0, std::min(1.0, vtkMath::Dot(n, t)));
    // The absolute value ignores the sign: a flipped normal has cosine -1 and line angle 0, so it
    // counts as within the angle and also as against the true direction. A perpendicular one
    // counts in neither direction.
    const double lineAngle = vtkMath::DegreesFromRadians(std::acos(std::fabs(cosine)));
    ++agreement.Count;
    agreement.WithinAngle += lineAngle <= angleDegrees ? 1 : 0;
    agreement.AlongTrueDirection += cosine > 0.0 ? 1 : 0;
    agreement.AgainstTrueDirection += cosine < 0.0 ? 1 : 0;
    agreement.WorstAngleDegrees = std::max(agreement.WorstAngleDegrees, lineAngle);
  }
  return agreement;
}

vtkSmartPointer<vtkPolyData> MakeRegularTorusCloud(int count,
  double majorRadius,
  double minorRadius,
  double noiseSigma,
  unsigned int seed,
  bool withNormals)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> phase(0.0, 1.0);
  // The distribution needs a positive deviation; the substitute 1.0 is never drawn from, because
  // noise is sampled only when noiseSigma is positive.
  std::normal_distribution<double> noise(0.0, noiseSigma > 0.0 ? noiseSigma : 1.0);
  const double area = 4.0 * vtkMath::Pi() * vtkMath::Pi() * majorRadius * minorRadius;
  // Side of the square that each point would cover. For 1000 points with radii 2 and 0.5 the area
  // is about 39.5 and the spacing 0.199, giving 16 rows, with 79 columns on the outermost row.
  const double spacing = std::sqrt(area / count);
  const int rows =
    std::max(3, static_cast<int>(std::lround(2.0 * vtkMath::Pi() * minorRadius / spacing)));
  std::vector<double> xyz;
  std::vector<double> normals;
  for (int row = 0; row < rows; ++row)
  {
    const double v = 2.0 * vtkMath::Pi() * row / rows;
    const double ring = majorRadius + minorRadius * std::cos(v);
    const int columns =
      std::max(3, static_cast<int>(std::lround(2.0 * vtkMath::Pi() * ring / spacing)));
    // Phases and noise come from one generator, so changing the order of the draws changes the
    // cloud for a given seed.
    const double offset = phase(random);
    for (int column = 0; column < columns; ++column)
    {
      const double u = 2.0 * vtkMath::Pi() * (column + offset) / columns;
      const double n[3] = { std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v) };
      // Noise changes only the tube radius, so the point moves along n and n remains its reference
      // normal.
      const double r = minorRadius + (noiseSigma > 0.0 ? noise(random) : 0.0);
      xyz.push_back((majorRadius + r * std::cos(v)) * std::cos(u));
      xyz.push_back((majorRadius + r * std::cos(v)) * std::sin(u));
      xyz.push_back(r * std::sin(v));
      normals.insert(normals.end(), n, n + 3);
    }
  }
  return MakeCloudOf(xyz, withNormals ? normals : std::vector<double>());
}

void TorusNormal(const double p[3], double majorRadius, double n[3])
{
  // Direction from the nearest point of the tube's centre circle.
  const double ring = std::hypot(p[0], p[1]);
  // Requires p off the z axis, where ring is zero. For major radius 2 and p = (3, 0, 1), c is (2,
  // 0, 0) and the normal is (1, 0, 1) scaled to unit length.
  const double c[3] = { majorRadius * p[0] / ring, majorRadius * p[1] / ring, 0.0 };
  n[0] = p[0] - c[0];
  n[1] = p[1] - c[1];
  n[2] = p[2] - c[2];
  vtkMath::Normalize(n);
}
}

}
