// Shared pieces of the host tests: the program's own resource table, console capture, and error
// reports made visible to death tests.
#pragma once

#include <string>
#include <vector>

#include "platform/Resources.h"

namespace kiv {

// The managed part's identity and fake image, served as "BINARY" 121.
extern const std::string kLoaderIdentity;
// The resource table EmbeddedResources() answers with; a test may change it and restores it with
// ResetTestResources().
std::vector<ResourceEntry>& TestResources();
void ResetTestResources();

// Turns debug mode on (console lines are written only then) and captures standard output until
// Take() or destruction. Debug mode is off again afterwards.
class ConsoleCapture {
  public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string Take();

  private:
    bool m_capturing = true;
};

// For death tests, inside the dying statement: error reports (normal mode, so message boxes) are
// written to standard error and counted, and at process exit "reports=<count>" follows. A process
// that aborts never writes the count.
void ShowReportsOnStderr();

}  // namespace kiv
