/*
 * Builds the one sentence that tells the user another program holds the named resource.
 */
#include "platform/busy_text.h"

std::string InUseByAnotherProgram(const std::string& resourceName) {
    return resourceName + " is in use by another program. Close that program, then try again.";
}
