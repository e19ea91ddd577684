#pragma once
// The package reader: finds image n through the package directory and loads it whole into
// g_imageBuf, and reads the facts (version, VID, PID) of images 1 and 2 into g_packageInfo.
// Every operation reads the package as package_snapshot.h hands it out: the copy the session
// holds, or a copy of the file taken for that operation. A path that is not a regular file, or
// a file larger than any usable package, counts as a package that can't be opened.
// Results: 0 done, 1 failed.
#include <cstdint>

#include "package/package_format.h"

// Fills `header` with zeros and reads up to 516 bytes from the start of the file into it.
// When the file can't be opened `header` is untouched.
int ReadPackageHeader(const char* path, PackageHeader* header);

// Copies directory entry min(n, entryCount) into `entry`, reading the directory from its
// start. Result 1 only when the file can't be opened; with entryCount (or n) below 1 the entry
// is not written, and a file that ends inside the directory leaves only what it holds.
int ReadDirectoryEntry(const char* path, DirectoryEntry* entry, int n);

// Loads image n (entry min(n, entryCount)) into g_imageBuf from byte 0, header still
// scrambled, and hands back its length. Result 1, with g_imageBuf unchanged and length 0, when
// the file can't be opened, holds no entry, ends inside the entry or before the image's end,
// or the image is larger than g_imageBuf. Whatever an earlier, longer image left behind the
// new one is cleared, so nothing stale follows an image in the buffer.
int LoadImage(const char* path, int n, int32_t* imageLength);

// Scrambles or descrambles bytes 0..69 of g_imageBuf in place: once per freshly loaded image.
void DescrambleImageHeader();

// n = 1 or 2: loads image n, descrambles its header and stores g_packageInfo[n] = version,
// [3] = VID, [4] = PID. Result 1 with g_packageInfo unchanged when the image can't be loaded
// (or n is neither 1 nor 2).
int ReadPackageFacts(const char* path, int n);
