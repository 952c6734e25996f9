# mv_existing(VAR file...): the files of the list that exist, so a component's
# list can name files before they are written.
function(mv_existing var)
  set(out)
  foreach(f ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      list(APPEND out ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()
