# Run by CPack on the staged install tree before it packs it: with
# SOURCE_DATE_EPOCH set, every file and folder takes that time, so the packages
# do not carry the times of a particular checkout or build.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  if(staged)
    execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
