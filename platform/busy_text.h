#pragma once
// What the user reads when a meter can't be opened because another program holds it. Every
// backend that can find a meter taken says it in these words.
#include <string>

std::string InUseByAnotherProgram(const std::string& resourceName);
