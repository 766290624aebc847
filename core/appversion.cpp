#include "core/appversion.h"
