#ifndef TESSELA_PRODUCTFILES_H
#define TESSELA_PRODUCTFILES_H

// Writing the products of a run. A failed write removes what was half written and says so on
// standard error ("Could not write <file>"), so that a run never ends as a success without its
// requested outputs, nor leaves a broken file behind.

#include <string>

class vtkImageData;
class vtkPolyData;

namespace tessela
{

// Writes a surface or cloud by the extension of fileName. A null data is "Nothing to write to
// <file>".
bool WriteSurfaceProduct(const std::string& fileName, vtkPolyData* data);

// Writes an image as MetaImage: the header fileName and its data file beside it.
bool WriteMetaImageProduct(const std::string& fileName, vtkImageData* image);

// Writes an image as NIfTI.
bool WriteNIfTIProduct(const std::string& fileName, vtkImageData* image);

}

#endif
