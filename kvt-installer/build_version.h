// Comparison of build versions "MAJOR.MINOR.PATCH[-text]".
#ifndef KVT_BUILD_VERSION_H
#define KVT_BUILD_VERSION_H

namespace kvt {

// True when the package build is not older than the installed one. Both
// strings are cut in place. A missing or non-numeric component that the
// comparison needs rejects the package.
bool build_accepted(char* package_build, char* installed_build) noexcept;

}  // namespace kvt

#endif
