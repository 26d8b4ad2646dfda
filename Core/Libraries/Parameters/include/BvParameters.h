#pragma once

// The typed parameter library: integer, boolean, enumeration and text.
#include "BvBool.h"
#include "BvEnum.h"
#include "BvInt.h"
#include "BvText.h"
