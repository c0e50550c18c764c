#ifndef TESSELA_PCDFILES_H
#define TESSELA_PCDFILES_H

// What the rest of the program needs around the PCD reader and writer: reading a PCD file for
// the geometry dispatch, and the sensor pose that a PCD file's VIEWPOINT line carries.
//
// The pose travels with the cloud as the field-data array "SensorViewpoint": one tuple of seven
// doubles, tx ty tz qw qx qy qz in the order of the VIEWPOINT line (the sensor's position, then
// its orientation as a unit quaternion, real part first). vtkPCDReader attaches it whenever the
// file has a VIEWPOINT line, the identity pose "0 0 0 1 0 0 0" included; vtkPCDWriter writes it
// back, or the identity pose when the data have none.

#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

namespace tessela
{

// The name of the field-data array that holds the sensor pose.
extern const char* const SensorViewpointArrayName;

// The points of a PCD file, or null when the reader fails or finds no valid point; a failure
// prints one line on standard error: "Could not read: <file name> (<reason>)".
vtkSmartPointer<vtkPolyData> ReadPCDGeometry(const std::string& fileName);

// The sensor pose stored on data: true and the position (and, when orientation is not null, the
// quaternion qw qx qy qz) when data carry a 7-component "SensorViewpoint" array with one tuple;
// false, and nothing written, otherwise.
bool GetSensorViewpoint(vtkPolyData* data, double position[3], double orientation[4] = nullptr);

// Stores the pose on data, replacing any pose stored before.
void SetSensorViewpoint(vtkPolyData* data, const double position[3], const double orientation[4]);

}

#endif
