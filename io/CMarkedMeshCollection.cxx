/*
 * Turns the "Mesh" children of an XML root into CMarkedMesh records and serves them by index. Read
 * builds each record locally and appends it after its children were accepted, so a mesh with a
 * faulty child does not enter the list. File names are stored as text and not opened here.
 */
#include "io/CMarkedMeshCollection.h"

#include "io/XMLFileParsing.h"

#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>

#include <cstring>
#include <iostream>

namespace tessela
{

bool CMarkedMeshCollection::Read(const std::string& fileName)
{
  vtkSmartPointer<vtkXMLDataParser> parser = XMLFileParsing::ParseFile(fileName);
  if (!parser)
  {
    std::cerr << "problem parsing " << fileName << std::endl;
    return false;
  }
  this->Meshes.clear();
  vtkXMLDataElement* root = parser->GetRootElement();
  for (int i = 0; i < root->GetNumberOfNestedElements(); ++i)
  {
    vtkXMLDataElement* meshElement = root->GetNestedElement(i);
    if (!meshElement->GetName() || std::strcmp(meshElement->GetName(), "Mesh") != 0)
    {
      continue;
    }
    // A fresh record per element keeps values from carrying over between meshes. Without a "files"
    // child it keeps Reference 0 and empty names, and is still appended.
    CMarkedMesh mesh;
    for (int j = 0; j < meshElement->GetNumberOfNestedElements(); ++j)
    {
      vtkXMLDataElement* element = meshElement->GetNestedElement(j);
      const char* name = element->GetName();
      if (name && std::strcmp(name, "files") == 0)
      {
        if (!element->GetScalarAttribute("reference", mesh.Reference))
        {
          std::cerr << "problem parsing reference attribute" << std::endl;
          return false;
        }
        // A null pointer means the attribute is absent; skipping the assignment then keeps the
        // name an earlier "files" element set.
        if (const char* value = element->GetAttribute("name"))
        {
          mesh.Name = value;
        }
        if (const char* value = element->GetAttribute("landmarks"))
        {
          mesh.LandmarkFile = value;
        }
        if (const char* value = element->GetAttribute("orgname"))
        {
          mesh.OrgName = value;
        }
      }
      else if (name && std::strcmp(name, "MarkerValue") == 0)
      {
        int value = 0;
        if (!element->GetScalarAttribute("value", value))
        {
          std::cerr << "problem parsing MarkerValue attribute" << std::endl;
          return false;
        }
        // Order and duplicates are kept: elements with 3, 5, 3 give {3, 5, 3}.
        mesh.MarkerValues.push_back(value);
      }
    }
    this->Meshes.push_back(mesh);
  }
  // A root without "Mesh" children also gets here and reports 0 as a success.
  std::cout << "Read " << this->Meshes.size() << " mesh settings" << std::endl;
  return true;
}

CMarkedMesh CMarkedMeshCollection::GetMesh(int i) const
{
  if (i < 0 || i >= this->GetNumberOfMeshes())
  {
    std::cout << "Illegal mesh number" << std::endl;
    return CMarkedMesh();
  }
  return this->Meshes[static_cast<std::size_t>(i)];
}

}
