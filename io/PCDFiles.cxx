/*
 * Loads a PCD file into a data set of its own, and stores or fetches a sensor pose as field data.
 * SetSensorViewpoint packs position and quaternion into one seven-component tuple.
 * GetSensorViewpoint accepts just that shape and splits it again, so both depend on the same array
 * name and component order.
 */
#include "io/PCDFiles.h"

#include "io/vtkPCDReader.h"

#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <iostream>

namespace tessela
{

const char* const SensorViewpointArrayName = "SensorViewpoint";

vtkSmartPointer<vtkPolyData> ReadPCDGeometry(const std::string& fileName)
{
  vtkNew<vtkPCDReader> reader;
  reader->SetFileName(fileName.c_str());
  reader->Update();
  if (!reader->GetFailureReason().empty())
  {
    std::cerr << "Could not read: " << fileName << " (" << reader->GetFailureReason() << ")"
              << std::endl;
    return nullptr;
  }
  if (reader->GetOutput()->GetNumberOfPoints() < 1)
  {
    std::cerr << "Could not read: " << fileName << " (no valid point)" << std::endl;
    return nullptr;
  }
  // The copy shares no arrays with the reader's output, and the reader is released on return.
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->DeepCopy(reader->GetOutput());
  return data;
}

bool GetSensorViewpoint(vtkPolyData* data, double position[3], double orientation[4])
{
  if (!data)
  {
    return false;
  }
  vtkDataArray* pose = data->GetFieldData()->GetArray(SensorViewpointArrayName);
  // Checked before anything is stored, so a false return leaves the caller's arrays untouched and
  // components 0 to 6 exist below.
  if (!pose || pose->GetNumberOfComponents() != 7 || pose->GetNumberOfTuples() != 1)
  {
    return false;
  }
  for (int i = 0; i < 3; ++i)
  {
    position[i] = pose->GetComponent(0, i);
  }
  if (orientation)
  {
    for (int i = 0; i < 4; ++i)
    {
      // The quaternion follows the three position values: i = 0 reads component 3 (qw), i = 3
      // reads component 6 (qz).
      orientation[i] = pose->GetComponent(0, 3 + i);
    }
  }
  return true;
}

void SetSensorViewpoint(vtkPolyData* data, const double position[3], const double orientation[4])
{
  vtkNew<vtkDoubleArray> pose;
  pose->SetName(SensorViewpointArrayName);
  pose->SetNumberOfComponents(7);
  const double values[7] = { position[0], position[1], position[2], orientation[0], orientation[1],
    orientation[2], orientation[3] };
  pose->InsertNextTuple(values);
  // AddArray replaces an array of the same name.
  data->GetFieldData()->AddArray(pose);
}

}
