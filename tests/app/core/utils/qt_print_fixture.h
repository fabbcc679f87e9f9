#pragma once
#include "tests/support/qt_print.h"
