# Writes OUT, a header naming the commit the build is made from and whether
# the tree had changes not committed (run at every build by the target
# qz_build_version). The file is rewritten only when that changes: a build
# without a new commit recompiles nothing.
#   cmake -DSRC=<source folder> -DOUT=<header> -P cmake/build_version.cmake
execute_process(COMMAND git -C "${SRC}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE commit RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(changed 0)
if(failed OR commit STREQUAL "")
  set(commit "unknown")
else()
  execute_process(COMMAND git -C "${SRC}" status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE status ERROR_QUIET)
  if(NOT status STREQUAL "")
    set(changed 1)
  endif()
endif()
string(CONCAT text "// Written by cmake/build_version.cmake at every build.\n#pragma once\n"
         "#define QZ_BUILD_COMMIT \"${commit}\"\n#define QZ_BUILD_CHANGED ${changed}\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
