# Adds every direct child folder of DIR that has a CMakeLists.txt (and DIR itself
# when it has one), so that independent parts of the tree can grow without
# editing a shared list.
function(add_all_subdirectories dir)
  set(root ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(EXISTS ${root}/CMakeLists.txt)
    add_subdirectory(${root})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${root}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
