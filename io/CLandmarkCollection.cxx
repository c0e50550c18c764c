/*
 * Fills a list of landmarks from the "point" children of an XML root and hands it out as copies,
 * index lists or VTK vertex geometry. Read fills the list and the other methods only look at it,
 * so before a Read they see an empty collection. List index i, Id i + 1 and point i of the
 * polydata denote the same landmark.
 */
#include "io/CLandmarkCollection.h"

#include "io/XMLFileParsing.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

namespace tessela
{

namespace
{
// A coordinate attribute that is present, numeric and finite.
bool ReadCoordinate(vtkXMLDataElement* element, const char* name, double& value)
{
  // The finiteness test runs only after a successful conversion, so an unparsed value is not
  // judged.
  return element->GetScalarAttribute(name, value) && std::isfinite(value);
}
}

bool CLandmarkCollection::Read(const std::string& fileName)
{
  vtkSmartPointer<vtkXMLDataParser> parser = XMLFileParsing::ParseFile(fileName);
  if (!parser)
  {
    std::cerr << "problem parsing " << fileName << std::endl;
    return false;
  }
  // Cleared only once the parse succeeded: a file that does not parse leaves the earlier landmarks
  // in place.
  this->Landmarks.clear();
  vtkXMLDataElement* root = parser->GetRootElement();
  for (int i = 0; i < root->GetNumberOfNestedElements(); ++i)
  {
    vtkXMLDataElement* element = root->GetNestedElement(i);
    // The null test has to come before strcmp, which must not be given a null pointer.
    if (!element->GetName() || std::strcmp(element->GetName(), "point") != 0)
    {
      continue;
    }
    CLandmark landmark;
    if (const char* name = element->GetAttribute("name"))
    {
      landmark.Name = name;
    }
    const char* const axes[] = { "x", "y", "z" };
    for (int axis = 0; axis < 3; ++axis)
    {
      if (!ReadCoordinate(element, axes[axis], landmark.Position[axis]))
      {
        std::cerr << "problem parsing " << axes[axis] << " coord" << std::endl;
        return false;
      }
    }
    if (!element->GetScalarAttribute("active", landmark.Active))
    {
      std::cerr << "problem parsing active attribute" << std::endl;
      return false;
    }
    // Taken before the push, so the first landmark gets 0 + 1 = 1; elements skipped above use up
    // no number.
    landmark.Id = static_cast<int>(this->Landmarks.size()) + 1;
    this->Landmarks.push_back(landmark);
  }
  return true;
}

CLandmark CLandmarkCollection::GetLandmark(int i) const
{
  if (i < 0 || i >= this->GetNumberOfLandmarks())
  {
    return CLandmark();
  }
  return this->Landmarks[static_cast<std::size_t>(i)];
}

std::vector<int> CLandmarkCollection::CommonActiveIndices(const CLandmarkCollection& other) const
{
  std::vector<int> indices;
  // With lengths 5 and 3 only indices 0 to 2 are compared, which keeps both subscripts below in
  // range.
  const int count = std::min(this->GetNumberOfLandmarks(), other.GetNumberOfLandmarks());
  for (int i = 0; i < count; ++i)
  {
    if (this->Landmarks[i].Active != 0 && other.Landmarks[i].Active != 0)
    {
      indices.push_back(i);
    }
  }
  return indices;
}

vtkSmartPointer<vtkPolyData> CLandmarkCollection::ToPolyData() const
{
  if (this->Landmarks.empty())
  {
    return nullptr;
  }
  vtkNew<vtkPoints> points;
  // vtkPoints stores floats by default, which would round the double positions; the type has to be
  // set before the first insertion.
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  vtkNew<vtkDoubleArray> active;
  for (const CLandmark& landmark : this->Landmarks)
  {
    const vtkIdType id = points->InsertNextPoint(landmark.Position);
    vertices->InsertNextCell(1, &id);
    active->InsertNextValue(landmark.Active);
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetVerts(vertices);
  polyData->GetPointData()->SetScalars(active);
  return polyData;
}

}
