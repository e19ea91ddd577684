#pragma once
// The folder part of a chosen package's path.
#include "platform/cstring.h"

// Up to and including the last separator, '/' or '\'. A bare file name has no folder: the
// empty text.
CString DirectoryOf(const CString& path);
