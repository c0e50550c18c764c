#include "io/XMLFileParsing.h"

#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>

#include <fstream>

namespace tessela
{

namespace XMLFileParsing
{
vtkSmartPointer<vtkXMLDataParser> ParseFile(const std::string& fileName)
{
  // The parser reports an unreadable file only through the toolkit log; checking first keeps
  // the reason visible to the caller's message.
  std::ifstream probe(fileName, std::ios::binary);
  if (!probe)
  {
    return nullptr;
  }
  probe.close();
  auto parser = vtkSmartPointer<vtkXMLDataParser>::New();
  parser->SetFileName(fileName.c_str());
  if (parser->Parse() == 0 || !parser->GetRootElement())
  {
    return nullptr;
  }
  return parser;
}
}

}
