#include "core/ProcessState.h"

namespace kiv {

ProcessStateRecord ProcessState;

}  // namespace kiv
