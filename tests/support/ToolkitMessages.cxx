/*
 * Collects toolkit messages in a string by replacing the global output window while a
 * ToolkitMessages object lives. Window and logger verbosity belong to the whole process, so nested
 * captures must end in reverse order of creation for each to restore the right state.
 */
#include "ToolkitMessages.h"

#include <vtkLogger.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>

namespace tessela
{

namespace
{
class vtkCapturingOutputWindow : public vtkOutputWindow
{
public:
  static vtkCapturingOutputWindow* New();
  vtkTypeMacro(vtkCapturingOutputWindow, vtkOutputWindow);

  void DisplayText(const char* text) override
  {
    if (text)
    {
      this->Captured += text;
    }
  }

  std::string Captured;

protected:
  vtkCapturingOutputWindow() = default;
  ~vtkCapturingOutputWindow() override = default;
};
vtkStandardNewMacro(vtkCapturingOutputWindow);
}

namespace TestSupport
{
// The previous window is fetched in the initializer list, before SetInstance replaces it.
ToolkitMessages::ToolkitMessages()
  : Capture(vtkSmartPointer<vtkCapturingOutputWindow>::New()),
    Previous(vtkOutputWindow::GetInstance())
{
  vtkOutputWindow::SetInstance(this->Capture);
  // The toolkit also copies errors to the console through its logger; captured errors are the
  // test's business, so that copy is silenced while the capture lives.
  this->PreviousVerbosity = static_cast<int>(vtkLogger::GetCurrentVerbosityCutoff());
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
}

ToolkitMessages::~ToolkitMessages()
{
  vtkOutputWindow::SetInstance(this->Previous);
  vtkLogger::SetStderrVerbosity(static_cast<vtkLogger::Verbosity>(this->PreviousVerbosity));
}

// The downcast holds because the constructor only ever stores a vtkCapturingOutputWindow in
// Capture.
std::string ToolkitMessages::Text() const
{
  return static_cast<vtkCapturingOutputWindow*>(this->Capture.Get())->Captured;
}

void ToolkitMessages::Clear()
{
  static_cast<vtkCapturingOutputWindow*>(this->Capture.Get())->Captured.clear();
}
}

}
