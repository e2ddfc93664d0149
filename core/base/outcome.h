// Until the module frame includes core/base/base.h.
#pragma once

#include "core/base/base.h"
