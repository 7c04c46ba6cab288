# Run by CPack before it packs: a Debian package takes its Depends from
# dpkg-shlibdeps (package dpkg-dev), which CPack runs on the files that file
# (package file) calls programs. Without dpkg-shlibdeps CPack only notes that
# the package will have no dependencies and makes it all the same, a package
# that installs where the program cannot run; without file it stops with a
# message about its options. Either missing stops here, saying what to
# install.
# A program is a file that may be run, as CPack itself looks for one.
cmake_policy(SET CMP0109 NEW)
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(brevimar_shlibdeps dpkg-shlibdeps)
  find_program(brevimar_file file)
  set(missing "")
  if(NOT brevimar_shlibdeps)
    list(APPEND missing "dpkg-shlibdeps (package dpkg-dev)")
  endif()
  if(NOT brevimar_file)
    list(APPEND missing "file (package file)")
  endif()
  list(LENGTH missing count)
  if(count GREATER 0)
    set(them it)
    if(count GREATER 1)
      set(them them)
    endif()
    list(JOIN missing " and " missing)
    message(FATAL_ERROR "the package's dependencies cannot be found without ${missing}: "
                        "install ${them} (scripts/package does) and pack again")
  endif()
endif()
