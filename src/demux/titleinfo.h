// The DVD title record that drives the splitter's stream scan (defined by the DVD access
// library).
#pragma once

#include "dvd/mydvd.h"
