# Run by cpack before and after it writes each package
# (CPACK_PRE_BUILD_SCRIPTS, CPACK_POST_BUILD_SCRIPTS), so that the same
# source gives the same bytes whoever builds it; every time stamp is
# SOURCE_DATE_EPOCH already (CPackComponents.cmake sets it).
#
# Before: cpack makes the staging directories under the builder's umask,
# whatever CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS says; they get 755.
#
# After: the TGZ generator stores the entries in the order the staging
# directory lists them, which differs from one file system to another; the
# archive is written again with GNU tar in name order, owned by 0 by
# number, and gzip without a name or time stamp. The Debian package is in
# name order already, but its ar headers carry each member's mode under
# the umask; they get 644.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -type d -exec chmod 755 {} +
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "setting the staged directories' modes failed: ${failed}")
  endif()
  return()
endif()

# fix_ar_modes(<file>): every member header's mode field becomes 100644.
# An ar archive is "!<arch>\n", then per member a 60-byte header (name 16,
# time 12, owner 6, group 6, mode 8, size 10, "`\n") and the data, padded
# to an even length.
function(fix_ar_modes archive)
  file(SIZE "${archive}" end)
  set(mode "${archive}.mode")
  file(WRITE "${mode}" "100644  ")
  set(at 8)
  while(at LESS end)
    file(READ "${archive}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${archive}: no ar member header at ${at}")
    endif()
    math(EXPR field "${at} + 40")
    execute_process(COMMAND dd "of=${archive}" bs=1 seek=${field} conv=notrunc status=none
                    INPUT_FILE "${mode}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${archive}: writing a member's mode failed: ${failed}")
    endif()
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
  file(REMOVE "${mode}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    fix_ar_modes("${package}")
    continue()
  endif()
  if(NOT package MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  set(work "${package}.unpacked")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  # -p: the modes as packed, whatever the umask.
  execute_process(COMMAND tar -xpzf "${package}" -C "${work}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "unpacking ${package} to sort it failed: ${failed}")
  endif()
  # Directories the archive does not list (its top one) were made under the umask.
  execute_process(COMMAND find "${work}" -type d -exec chmod 755 {} +)
  file(GLOB top RELATIVE "${work}" "${work}/*")
  execute_process(
    COMMAND env LC_ALL=C tar --create --file=- --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
            "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --directory=${work} -- ${top}
    COMMAND gzip -9n
    OUTPUT_FILE "${package}"
    RESULTS_VARIABLE results)
  file(REMOVE_RECURSE "${work}")
  if(NOT results STREQUAL "0;0")
    message(FATAL_ERROR "writing ${package} in name order failed: ${results}")
  endif()
endforeach()
