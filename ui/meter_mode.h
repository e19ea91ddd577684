#pragma once
// The window's update-mode test lives with the other two, and why they differ, in
// link/identity.h.
#include "link/identity.h"
