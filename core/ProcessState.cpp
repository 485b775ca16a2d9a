#include "core/ProcessState.h"

ProcessStateRecord ProcessState;
