// Until the module frame includes core/diag/diag.h.
#pragma once

#include "core/diag/diag.h"
