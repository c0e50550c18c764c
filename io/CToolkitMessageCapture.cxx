/*
 * Swaps a collecting window in for VTK's process-wide output window while the object lives, and
 * offers the collected texts cleaned, summarised or replayed. The raw texts stay unchanged in
 * arrival order. Messages cleans them anew on each call, Empty and Summary build on its result,
 * and Forward sends the raw ones.
 */
#include "io/CToolkitMessageCapture.h"

#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>

#include <algorithm>
#include <regex>

namespace tessela
{

namespace
{
// Keeps every error and warning text; prints nothing, so nothing reaches the toolkit's logger.
class vtkCollectingOutputWindow : public vtkOutputWindow
{
public:
  static vtkCollectingOutputWindow* New();
  vtkTypeMacro(vtkCollectingOutputWindow, vtkOutputWindow);
  vtkCollectingOutputWindow(const vtkCollectingOutputWindow&) = delete;
  vtkCollectingOutputWindow& operator=(const vtkCollectingOutputWindow&) = delete;

  // Plain and debug texts are dropped here, so Forward cannot replay them.
  void DisplayText(const char*) override {}
  void DisplayDebugText(const char*) override {}
  void DisplayErrorText(const char* text) override { this->Keep(Kind::Error, text); }
  void DisplayWarningText(const char* text) override { this->Keep(Kind::Warning, text); }
  void DisplayGenericWarningText(const char* text) override
  {
    this->Keep(Kind::GenericWarning, text);
  }

  // Kept with each text so that Forward can choose the matching Display call.
  enum class Kind
  {
    Error,
    Warning,
    GenericWarning
  };
  struct Message
  {
    Kind Type;
    std::string Text;
  };
  std::vector<Message> Collected;

protected:
  vtkCollectingOutputWindow() = default;
  ~vtkCollectingOutputWindow() override = default;

private:
  // A null text is stored as an empty one, since a std::string must not be built from a null
  // pointer.
  void Keep(Kind type, const char* text) { this->Collected.push_back({ type, text ? text : "" }); }
};
vtkStandardNewMacro(vtkCollectingOutputWindow);

// "ERROR: In file.cxx, line 12\nvtkClass (0x1234): text\n\n" becomes "text"; line ends and runs
// of blanks inside the text become single blanks.
std::string CleanMessage(const std::string& raw)
{
  static const std::regex sourceLine(R"(^(ERROR|Warning|Generic Warning): In [^\n]*, line \d+\n)");
  static const std::regex objectPrefix(R"(^vtk\w+ \(0x[0-9a-fA-F]+\): )");
  static const std::regex blanks(R"(\s+)");
  // The order matters: objectPrefix is anchored at the start and matches only once the source line
  // is gone, and sourceLine needs the line break that the blanks step replaces.
  std::string text =
    std::regex_replace(raw, sourceLine, "", std::regex_constants::format_first_only);
  text = std::regex_replace(text, objectPrefix, "", std::regex_constants::format_first_only);
  text = std::regex_replace(text, blanks, " ");
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  // A text of blanks alone has no first character to keep and gives an empty string. Otherwise "
  // text " has first 1 and last 4, so 4 characters are taken.
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}
}

// Previous is read before the body installs Capture; read afterwards, it would be the capture
// itself. The smart pointer keeps the replaced window alive until the destructor puts it back.
CToolkitMessageCapture::CToolkitMessageCapture()
  : Capture(vtkSmartPointer<vtkCollectingOutputWindow>::New()),
    Previous(vtkOutputWindow::GetInstance())
{
  vtkOutputWindow::SetInstance(this->Capture);
}

CToolkitMessageCapture::~CToolkitMessageCapture()
{
  vtkOutputWindow::SetInstance(this->Previous);
}

// Asks the filtered list, so it is also true when only blank texts or pipeline follow-ups were
// collected; Forward may still have something to send then.
bool CToolkitMessageCapture::Empty() const
{
  return this->Messages().empty();
}

std::vector<std::string> CToolkitMessageCapture::Messages() const
{
  std::vector<std::string> messages;
  // The cast holds because the constructor creates Capture as this very class; the header knows
  // only the base type.
  for (const auto& raw : static_cast<vtkCollectingOutputWindow*>(this->Capture.Get())->Collected)
  {
    const std::string text = CleanMessage(raw.Text);
    if (!text.empty() && text.find("returned failure for request") == std::string::npos)
    {
      messages.push_back(text);
    }
  }
  return messages;
}

std::string CToolkitMessageCapture::Summary(int maximumMessages) const
{
  const std::vector<std::string> messages = this->Messages();
  std::string summary;
  // Five messages with a maximum of 3 give "a; b; c (and 2 more messages)".
  const int shown = std::min(static_cast<int>(messages.size()), maximumMessages);
  for (int i = 0; i < shown; ++i)
  {
    summary += (i > 0 ? "; " : "") + messages[i];
  }
  if (static_cast<int>(messages.size()) > shown)
  {
    summary += " (and " + std::to_string(messages.size() - shown) + " more messages)";
  }
  return summary;
}

void CToolkitMessageCapture::Forward() const
{
  if (!this->Previous)
  {
    return;
  }
  using Kind = vtkCollectingOutputWindow::Kind;
  // The list is not emptied, so a second call sends the same messages again.
  for (const auto& message :
    static_cast<vtkCollectingOutputWindow*>(this->Capture.Get())->Collected)
  {
    // Previous is called directly because the capture is still the installed window; going through
    // the toolkit's current instance would collect the messages again.
    switch (message.Type)
    {
      case Kind::Error:
        this->Previous->DisplayErrorText(message.Text.c_str());
        break;
      case Kind::Warning:
        this->Previous->DisplayWarningText(message.Text.c_str());
        break;
      case Kind::GenericWarning:
        this->Previous->DisplayGenericWarningText(message.Text.c_str());
        break;
    }
  }
}

}
