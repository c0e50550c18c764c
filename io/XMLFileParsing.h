#ifndef TESSELA_XMLFILEPARSING_H
#define TESSELA_XMLFILEPARSING_H

// The toolkit's XML parser set up for the program's small XML files.

#include <vtkSmartPointer.h>

#include <string>

class vtkXMLDataParser;

namespace tessela
{

namespace XMLFileParsing
{
// Parses the file; null when it cannot be read or is not well-formed XML.
vtkSmartPointer<vtkXMLDataParser> ParseFile(const std::string& fileName);
}

}

#endif
