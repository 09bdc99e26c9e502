# Compiler settings shared by every target of the project.
# Where the program's modules are installed (see src/base/platform/Modules.h).
set(PARLINO_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/parlino)
add_library(parlino_options INTERFACE)
target_compile_options(parlino_options INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(parlino_options INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  PARLINO_VERSION="${PROJECT_VERSION}"
  PARLINO_INSTALL_DATADIR="${CMAKE_INSTALL_FULL_DATADIR}/parlino"
  PARLINO_INSTALL_MODULEDIR="${CMAKE_INSTALL_FULL_LIBDIR}/parlino"
  PARLINO_RELATIVE_MODULEDIR="${PARLINO_INSTALL_MODULEDIR}")
# Smaller programs that start sooner: every function and datum in a section of
# its own, so the linker drops what nothing calls (the resident size of a
# program is much of its code, as the kernel maps the pages around each one
# touched); only the libraries used are linked; relative relocations packed.
target_compile_options(parlino_options INTERFACE -ffunction-sections -fdata-sections)
target_link_options(parlino_options INTERFACE -Wl,-O1 -Wl,--as-needed -Wl,--gc-sections -Wl,-z,pack-relative-relocs)
if(PARLINO_WERROR)
  target_compile_options(parlino_options INTERFACE -Werror)
endif()
if(PARLINO_TSAN)
  target_compile_options(parlino_options INTERFACE -fsanitize=thread -g -O1)
  target_link_options(parlino_options INTERFACE -fsanitize=thread)
endif()
if(PARLINO_ASAN)
  target_compile_options(parlino_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(parlino_options INTERFACE -fsanitize=address,undefined)
endif()
if(PARLINO_THREAD_SAFETY)
  # Clang checks every access to the locked state against the lock that guards it.
  target_compile_options(parlino_options INTERFACE -Wthread-safety)
endif()
