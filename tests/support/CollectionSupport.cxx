#include "CollectionSupport.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace CollectionSupport
{
namespace
{
constexpr double SemiAxes[3] = { 30.0, 22.0, 16.0 };
constexpr double Taper = 0.012; // relative widening in y per unit of x
constexpr double Bend = 0.008;  // z lift per squared unit of x
}

void ShapePoint(const double u[3], double point[3], double normal[3])
{
  const double e[3] = { SemiAxes[0] * u[0], SemiAxes[1] * u[1], SemiAxes[2] * u[2] };
  point[0] = e[0];
  point[1] = e[1] * (1.0 + Taper * e[0]);
  point[2] = e[2] + Bend * e[0] * e[0];
  // Normals map by the inverse transpose of the deformation's Jacobian.
  const double ellipsoidNormal[3] = { e[0] / (SemiAxes[0] * SemiAxes[0]),
    e[1] / (SemiAxes[1] * SemiAxes[1]),
    e[2] / (SemiAxes[2] * SemiAxes[2]) };
  double jacobian[3][3] = {
    { 1.0, 0.0, 0.0 }, { Taper * e[1], 1.0 + Taper * e[0], 0.0 }, { 2.0 * Bend * e[0], 0.0, 1.0 }
  };
  double inverse[3][3];
  vtkMath::Invert3x3(jacobian, inverse);
  for (int r = 0; r < 3; ++r)
  {
    normal[r] = inverse[0][r] * ellipsoidNormal[0] + inverse[1][r] * ellipsoidNormal[1] +
                inverse[2][r] * ellipsoidNormal[2];
  }
  vtkMath::Normalize(normal);
}

vtkSmartPointer<vtkPolyData> MakeShapeView(int count, const double viewDirection[3])
{
  double view[3] = { viewDirection[0], viewDirection[1], viewDirection[2] };
  vtkMath::Normalize(view);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkCellArray> vertices;
  const double golden = vtkMath::Pi() * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    const double r = std::sqrt(1.0 - z * z);
    const double u[3] = { r * std::cos(golden * i), r * std::sin(golden * i), z };
    double p[3], n[3];
    ShapePoint(u, p, n);
    if (vtkMath::Dot(n, view) <= 0.0)
    {
      continue;
    }
    const vtkIdType id = points->InsertNextPoint(p);
    normals->InsertNextTuple(n);
    vertices->InsertNextCell(1, &id);
  }
  auto viewData = vtkSmartPointer<vtkPolyData>::New();
  viewData->SetPoints(points);
  viewData->SetVerts(vertices);
  viewData->GetPointData()->SetNormals(normals);
  return viewData;
}

std::vector<std::vector<double>> ShapeLandmarks()
{
  const double directions[6][3] = {
    { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0.3, 0.2, 1 }, { -0.2, -0.3, -1 }
  };
  std::vector<std::vector<double>> landmarks;
  for (const auto& d : directions)
  {
    double u[3] = { d[0], d[1], d[2] };
    vtkMath::Normalize(u);
    double p[3], n[3];
    ShapePoint(u, p, n);
    landmarks.push_back({ p[0], p[1], p[2] });
  }
  return landmarks;
}

vtkSmartPointer<vtkTransform> MakeRigidMotion(const double axis[3],
  double angleDegrees,
  const double translation[3])
{
  auto motion = vtkSmartPointer<vtkTransform>::New();
  motion->PostMultiply();
  motion->RotateWXYZ(angleDegrees, axis[0], axis[1], axis[2]);
  motion->Translate(translation);
  motion->Update();
  return motion;
}

vtkSmartPointer<vtkPolyData> Moved(vtkPolyData* data, vtkTransform* motion)
{
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(data);
  filter->SetTransform(motion);
  filter->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  filter->Update();
  auto moved = vtkSmartPointer<vtkPolyData>::New();
  moved->DeepCopy(filter->GetOutput());
  return moved;
}

void WriteLandmarkFile(const std::string& fileName,
  const std::vector<std::vector<double>>& positions,
  vtkTransform* motion,
  const std::vector<int>& inactive)
{
  std::ostringstream text;
  text.precision(17);
  text << "<!DOCTYPE PickedPoints>\n<PickedPoints>\n";
  for (std::size_t i = 0; i < positions.size(); ++i)
  {
    double p[3] = { positions[i][0], positions[i][1], positions[i][2] };
    if (motion)
    {
      motion->TransformPoint(p, p);
    }
    bool active = true;
    for (int index : inactive)
    {
      active = active && index != static_cast<int>(i);
    }
    text << "  <point name=\"landmark" << i << "\" x=\"" << p[0] << "\" y=\"" << p[1] << "\" z=\""
         << p[2] << "\" active=\"" << (active ? 1 : 0) << "\"/>\n";
  }
  text << "</PickedPoints>\n";
  std::ofstream(fileName, std::ios::binary | std::ios::trunc) << text.str();
}

void WriteCollectionFile(const std::string& fileName, const std::vector<CollectionEntry>& entries)
{
  std::ostringstream text;
  text << "<?xml version=\"1.0\"?>\n<MeshCollection>\n";
  for (const CollectionEntry& entry : entries)
  {
    text << "  <Mesh>\n    <files reference=\"" << entry.Reference << "\"";
    if (!entry.Name.empty())
    {
      text << " name=\"" << entry.Name << "\"";
    }
    if (!entry.Landmarks.empty())
    {
      text << " landmarks=\"" << entry.Landmarks << "\"";
    }
    if (!entry.OrgName.empty())
    {
      text << " orgname=\"" << entry.OrgName << "\"";
    }
    text << "/>\n";
    for (int value : entry.MarkerValues)
    {
      text << "    <MarkerValue value=\"" << value << "\"/>\n";
    }
    text << "  </Mesh>\n";
  }
  text << "</MeshCollection>\n";
  std::ofstream(fileName, std::ios::binary | std::ios::trunc) << text.str();
}

double PairedRMSDistance(vtkPolyData* first, vtkPolyData* second)
{
  if (first->GetNumberOfPoints() != second->GetNumberOfPoints())
  {
    return -1.0;
  }
  double sum = 0.0;
  for (vtkIdType i = 0; i < first->GetNumberOfPoints(); ++i)
  {
    sum += vtkMath::Distance2BetweenPoints(first->GetPoint(i), second->GetPoint(i));
  }
  return first->GetNumberOfPoints() > 0
           ? std::sqrt(sum / static_cast<double>(first->GetNumberOfPoints()))
           : 0.0;
}
}
