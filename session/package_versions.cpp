/*
 * Reads a package's two image versions while a HeldPackage holds the file, and predicts the
 * version text an update would leave.
 */
#include "session/package_versions.h"

#include "core/device_facade.h"
#include "package/image_sequencer.h"
#include "package/package_snapshot.h"
#include "session/package_path.h"

std::optional<PackageVersions> ReadPackageVersions(const std::string& path) {
    const CString file = path.c_str();
    const CString directory = DirectoryOf(file);
    HeldPackage held(file);
    if (!held.Taken() || RunImageOp(file, directory, kReadImage1Facts) == kOpFailed ||
        RunImageOp(file, directory, kReadImage2Facts) == kOpFailed)
        return std::nullopt;
    return PackageVersions{DeviceFacade(kImage1Version), DeviceFacade(kImage2Version)};
}

CString VersionAfterUpdate(const PackageVersions& package, const CString& meterVersion,
                           bool updateMode) {
    // For image 1 "01.02", image 2 "03" and meter "01.01-02-05" this gives "01.02-03-05".
    return package.image1 + "-" + package.image2 + "-" +
           (updateMode ? CString("01") : meterVersion.Right(2));
}
