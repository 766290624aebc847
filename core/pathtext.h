// The shared path, name, text, number and range helpers in one include.
#pragma once

#include "core/pathutil.h"
#include "core/textutil.h"
