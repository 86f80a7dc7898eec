// SPDX-License-Identifier: MIT
// The router's jxqosctl links the C++ library statically. Its default
// terminate handler names the uncaught exception through the demangler, some
// 32 KB on armhf for a message nobody on a router reads; this one stands in
// for it and only ends the program, as the default one does after printing.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler();
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
