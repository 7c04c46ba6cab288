# Run by CPack before it packs: strips the program in the staging folder as
# Debian's packages are stripped.
file(GLOB_RECURSE found "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/brevimar")
list(FILTER found INCLUDE REGEX "/bin/brevimar$")
if(NOT found)
  message(FATAL_ERROR "no program to strip in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS found)
  execute_process(
    COMMAND "${CPACK_BREVIMAR_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note
            --remove-section=.GCC.command.line "${program}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
endforeach()
