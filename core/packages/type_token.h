// Until the module frame includes core/packages/packages.h.
#pragma once

#include "core/packages/packages.h"
