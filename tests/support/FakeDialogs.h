// Records the message boxes a test causes instead of showing them.
#pragma once

#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace kiv {

struct RecordedBox {
    std::string text;
    std::string caption;
    BoxIcon icon;
};

// Installs itself as the current dialogs for its lifetime.
class FakeDialogs : public Dialogs {
  public:
    FakeDialogs() { Dialogs::Install(this); }
    ~FakeDialogs() override { Dialogs::Install(nullptr); }
    void MessageBox(std::string_view text, std::string_view caption, BoxIcon icon) override {
        boxes.push_back({std::string(text), std::string(caption), icon});
    }
    std::vector<RecordedBox> boxes;
};

}  // namespace kiv
