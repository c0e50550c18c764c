#ifndef TESSELA_TOOLKITMESSAGES_H
#define TESSELA_TOOLKITMESSAGES_H

// Captures what the toolkit's error and warning macros print while the object lives, so tests
// can check a class's exact error text instead of letting it reach the console.

#include <vtkSmartPointer.h>

#include <string>

class vtkOutputWindow;

namespace tessela
{

namespace TestSupport
{
class ToolkitMessages
{
public:
  ToolkitMessages();
  ~ToolkitMessages();
  ToolkitMessages(const ToolkitMessages&) = delete;
  ToolkitMessages& operator=(const ToolkitMessages&) = delete;

  // Everything captured so far, messages in order.
  std::string Text() const;
  // Whether some captured message contains text.
  bool Contains(const std::string& text) const
  {
    return this->Text().find(text) != std::string::npos;
  }
  void Clear();

private:
  vtkSmartPointer<vtkOutputWindow> Capture;
  vtkSmartPointer<vtkOutputWindow> Previous;
  int PreviousVerbosity = 0;
};
}

}

#endif
