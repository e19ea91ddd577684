#pragma once
// What a package would make of a meter's firmware, told before the update, for a person who
// confirms several meters at once or a line that passes by a meter already on the package.
#include <optional>
#include <string>

#include "platform/cstring.h"

struct PackageVersions {
    CString image1;  // AA.BB: the main controller's firmware
    CString image2;  // CC: the second controller's
};

// The versions of the package's first two images, read as the update reads them (the
// sequencer's package facts). nullopt when either image can't be read.
std::optional<PackageVersions> ReadPackageVersions(const std::string& path);

// The version the meter's identify reply will carry after the update: the package's
// AA.BB-CC, then the front panel's DD, which the update leaves as it is ("01" for a meter in
// its update mode, which does not tell it). Pure.
CString VersionAfterUpdate(const PackageVersions& package, const CString& meterVersion,
                           bool updateMode);
