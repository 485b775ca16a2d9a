#include "tests/support/FakeDialogs.h"

namespace kiv {}  // namespace kiv
