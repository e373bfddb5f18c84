# The install of a version (cmake --install build --prefix /opt/corvane/<version>),
# run by the first install rule of the top CMakeLists.txt with
# QZ_INSTALL_BUILD, the build folder, set.
#
# A version's folder holds the whole install or is not there: a switch to it
# finds every program and library, and a failed install leaves nothing to
# switch to and nothing that refuses the next try. So this
#  - refuses a folder that exists, and a build that lacks a file the install
#    takes (qz_install_files.cmake of the build folder lists them, see
#    qz_install in cmake/qz.cmake), before anything is written;
#  - runs the install's rules in a cmake of its own (QZ_INSTALL_STAGING set:
#    this file then does nothing, and the rules after the first one copy)
#    into <prefix>.installing-XXXXXX beside the version's folder;
#  - removes that folder when they fail, and else checks that every file is
#    in it and renames it to the version's name (a rename in one folder: the
#    version's folder appears whole, or not at all).
# The first rule then ends the install: the others ran in the child.
# A folder <prefix>.installing-XXXXXX that stays was left by an install that
# was killed; nothing refers to it.

if(QZ_INSTALL_STAGING)
  return()
endif()
include("${QZ_INSTALL_BUILD}/qz_install_files.cmake")

if(CMAKE_INSTALL_PREFIX STREQUAL "")
  message(FATAL_ERROR "nothing installed: an install goes into a folder of its own "
                      "(--prefix /opt/corvane/<version>), never into '/'")
endif()
get_filename_component(qz_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(qz_folder "$ENV{DESTDIR}${qz_prefix}")

# The places of the list missing under FOLDER, joined by ", " into OUT.
function(qz_install_missing folder out)
  set(missing "")
  foreach(place IN LISTS qz_install_places)
    if(NOT EXISTS "${folder}/${place}")
      list(APPEND missing "${place}")
    endif()
  endforeach()
  list(JOIN missing ", " missing)
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

if(EXISTS "${qz_folder}" OR IS_SYMLINK "${qz_folder}")
  qz_install_missing("${qz_folder}" qz_lacks)
  set(qz_unfinished "")
  if(qz_lacks)
    string(CONCAT qz_unfinished " It lacks ${qz_lacks}, which this build installs: if an install that did "
                  "not finish left it, and no service runs from it, remove it (rm -r '${qz_folder}') "
                  "and install again.")
  endif()
  message(FATAL_ERROR "the folder '${qz_folder}' exists: an install never writes "
                      "into an installed version (it may run, or be the one a rollback goes back to). "
                      "Install a new version into a folder of its own name.${qz_unfinished}")
endif()

set(qz_unbuilt "")
foreach(qz_place qz_source IN ZIP_LISTS qz_install_places qz_install_sources)
  if(NOT EXISTS "${qz_source}")
    list(APPEND qz_unbuilt "${qz_place}")
  endif()
endforeach()
if(qz_unbuilt)
  list(JOIN qz_unbuilt ", " qz_unbuilt)
  message(FATAL_ERROR "nothing installed into '${qz_folder}': the build '${QZ_INSTALL_BUILD}' lacks "
                      "${qz_unbuilt}. Build what the install takes first: "
                      "cmake --build '${QZ_INSTALL_BUILD}' --target qz_programs")
endif()

set(qz_stage_prefix "${qz_prefix}")
while(qz_stage_prefix STREQUAL qz_prefix OR EXISTS "$ENV{DESTDIR}${qz_stage_prefix}")
  string(RANDOM LENGTH 6 ALPHABET "abcdefghijklmnopqrstuvwxyz0123456789" qz_tag)
  set(qz_stage_prefix "${qz_prefix}.installing-${qz_tag}")
endwhile()
set(qz_stage "$ENV{DESTDIR}${qz_stage_prefix}")
set(qz_child -DQZ_INSTALL_STAGING=ON "-DCMAKE_INSTALL_PREFIX=${qz_stage_prefix}")
foreach(qz_setting CMAKE_INSTALL_CONFIG_NAME CMAKE_INSTALL_COMPONENT CMAKE_INSTALL_DO_STRIP)
  if(DEFINED ${qz_setting})
    list(APPEND qz_child "-D${qz_setting}=${${qz_setting}}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" ${qz_child} -P "${QZ_INSTALL_BUILD}/cmake_install.cmake"
                RESULT_VARIABLE qz_result)
set(qz_failed "")
if(NOT qz_result EQUAL 0)
  set(qz_failed "its copy failed (${qz_result}, above)")
else()
  qz_install_missing("${qz_stage}" qz_lacks)
  if(qz_lacks)
    set(qz_failed "its copy lacks ${qz_lacks}")
  elseif(EXISTS "${qz_folder}" OR IS_SYMLINK "${qz_folder}")
    set(qz_failed "an install of the same name was made meanwhile")
  else()
    # rename(2) never replaces a folder that holds files (CMake's NO_REPLACE
    # would link, which a folder refuses).
    file(RENAME "${qz_stage}" "${qz_folder}" RESULT qz_renamed)
    if(NOT qz_renamed STREQUAL "0")
      set(qz_failed "its copy could not be renamed to it: ${qz_renamed}")
    endif()
  endif()
endif()
if(qz_failed)
  file(REMOVE_RECURSE "${qz_stage}")
  message(FATAL_ERROR "nothing installed into '${qz_folder}': ${qz_failed}; "
                      "the copy '${qz_stage}' is removed and '${qz_folder}' was not made.")
endif()

# The child's list of installed files names them where they were copied to.
if(CMAKE_INSTALL_COMPONENT)
  set(qz_manifest "${QZ_INSTALL_BUILD}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
else()
  set(qz_manifest "${QZ_INSTALL_BUILD}/install_manifest.txt")
endif()
if(EXISTS "${qz_manifest}")
  file(READ "${qz_manifest}" qz_files)
  string(REPLACE "${qz_stage_prefix}/" "${qz_prefix}/" qz_files "${qz_files}")
  file(WRITE "${qz_manifest}.new" "${qz_files}")
  file(RENAME "${qz_manifest}.new" "${qz_manifest}")
endif()
message(STATUS "Installed: '${qz_folder}' holds the whole install")
